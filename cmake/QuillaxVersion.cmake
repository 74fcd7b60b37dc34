# The project's version comes from common/version.hpp, the one place it is
# written: read before project() so that PROJECT_VERSION, the CMake
# package's version file and pkg-config's Version all follow the header.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../common/version.hpp quillax_version_defines
  REGEX "^#define QUILLAX_VERSION_[A-Z]+ ")
foreach(part MAJOR MINOR PATCH)
  if(NOT quillax_version_defines MATCHES "#define QUILLAX_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "common/version.hpp defines no QUILLAX_VERSION_${part}")
  endif()
  set(quillax_version_${part} ${CMAKE_MATCH_1})
endforeach()
set(QUILLAX_VERSION
  ${quillax_version_MAJOR}.${quillax_version_MINOR}.${quillax_version_PATCH})
string(REPLACE "." "\\." quillax_version_pattern ${QUILLAX_VERSION})
if(NOT quillax_version_defines MATCHES "#define QUILLAX_VERSION_STRING \"${quillax_version_pattern}\"")
  message(FATAL_ERROR "common/version.hpp: QUILLAX_VERSION_STRING is not \"${QUILLAX_VERSION}\"")
endif()
