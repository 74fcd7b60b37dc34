# The headers installed under include/quillax/: every .hpp of the library's
# folders and the umbrella header, except the internal ones (named
# *_internal.hpp), as paths relative to the source root. Shared by the
# installation and by the header check of the test suite.
set(QUILLAX_HEADER_FOLDERS common structure geometry analysis text)

function(quillax_public_headers out root)
  # A new header makes the build system run CMake again (not in script mode).
  set(recheck)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(recheck CONFIGURE_DEPENDS)
  endif()
  set(headers quillax.hpp)
  foreach(folder ${QUILLAX_HEADER_FOLDERS})
    file(GLOB found ${recheck} RELATIVE ${root} ${root}/${folder}/*.hpp)
    list(SORT found)
    foreach(header ${found})
      if(NOT header MATCHES "_internal\\.hpp$")
        list(APPEND headers ${header})
      endif()
    endforeach()
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()
