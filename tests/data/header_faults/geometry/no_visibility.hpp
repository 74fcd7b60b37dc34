// Fixture of the header check: declarations without default visibility.
#pragma once

#include "../common/base.hpp"

namespace quillax {
int no_visibility();
}  // namespace quillax
