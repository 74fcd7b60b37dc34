// Fixture of the header check: a public header that includes an internal one.
#pragma once
#pragma GCC visibility push(default)

#include "internal/reader.hpp"

namespace quillax {
int private_include();
}  // namespace quillax

#pragma GCC visibility pop
