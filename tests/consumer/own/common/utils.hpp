// A consumer's own header at a path that Quillax uses too.
#pragma once

namespace consumer {
inline const char* utils_header() { return "consumer common/utils.hpp"; }
}  // namespace consumer
