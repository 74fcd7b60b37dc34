# The headers installed under include/quillax/: every .hpp of the library's
# folders and the umbrella header, as paths relative to the source root. The
# internal headers, in internal/ folders below them, are left out. Shared by
# the installation and by the header check of the test suite.
include(${CMAKE_CURRENT_LIST_DIR}/QuillaxSources.cmake)
set(QUILLAX_HEADER_FOLDERS ${QUILLAX_SOURCE_FOLDERS})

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
    list(APPEND headers ${found})
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()
