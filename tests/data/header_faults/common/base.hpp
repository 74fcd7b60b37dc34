// Fixture of the header check: a sound header.
#pragma once
#pragma GCC visibility push(default)

#include <cstdio>

namespace quillax {
int base();
}  // namespace quillax

#pragma GCC visibility pop
