// Fixture of the header check: includes by the path from the source root.
#pragma once
#pragma GCC visibility push(default)

#include "common/base.hpp"
#include "../common/base.hpp"

namespace quillax {
int root_relative();
}  // namespace quillax

#pragma GCC visibility pop
