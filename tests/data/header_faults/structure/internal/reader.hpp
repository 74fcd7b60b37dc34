// Fixture of the header check: an internal header (not installed, hidden).
#pragma once

namespace quillax {
int internal();
}  // namespace quillax
