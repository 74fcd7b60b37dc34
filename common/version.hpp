// The library's version, for checks at compile time. CMake takes the
// project's version from these lines.
#pragma once

#define QUILLAX_VERSION_MAJOR 0
#define QUILLAX_VERSION_MINOR 2
#define QUILLAX_VERSION_PATCH 0
#define QUILLAX_VERSION_STRING "0.2.0"
