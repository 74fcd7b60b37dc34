# The library's sources, as one list for every build that compiles the
# library (the main project, fuzz/, python/ and bench/):
#   quillax_library_sources(<out> <source root>)
# Every .cpp of the library's folders; a new source makes the build system
# run CMake again.
set(QUILLAX_SOURCE_FOLDERS common structure geometry analysis text)

function(quillax_library_sources out root)
  set(sources)
  foreach(folder ${QUILLAX_SOURCE_FOLDERS})
    file(GLOB found CONFIGURE_DEPENDS ${root}/${folder}/*.cpp)
    list(SORT found)
    list(APPEND sources ${found})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
