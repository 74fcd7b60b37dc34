#include "text/myawk.hpp"

#include <cstring>

#include "common/utils.hpp"

namespace quillax {

char* SaveString(const char* text) {
  if (text == nullptr) return nullptr;
  return new_string(text);
}

int StrEq(const char* a, const char* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

}  // namespace quillax
