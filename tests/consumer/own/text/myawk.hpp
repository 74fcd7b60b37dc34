// A consumer's own header at a path that Quillax uses too.
#pragma once

namespace consumer {
inline const char* myawk_header() { return "consumer text/myawk.hpp"; }
}  // namespace consumer
