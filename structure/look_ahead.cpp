// Bytes taken from a stream ahead of its reader.
#include "structure/internal/look_ahead.hpp"

#include <cstring>
#include <string>

namespace quillax {

FILE* put_back_owner = nullptr;

namespace {

std::string put_back_text;
std::size_t put_back_at = 0;

}  // namespace

void put_back_input(FILE* stream, const char* text, std::size_t size) {
  // Zero bytes leave no owner, so a set put_back_owner means that unread text is still waiting.
  put_back_owner = size > 0 ? stream : nullptr;
  put_back_text.assign(text, size);
  put_back_at = 0;
}

std::size_t take_put_back_bytes(char* out, std::size_t room) {
  const char* from = put_back_text.data() + put_back_at;
  std::size_t n = put_back_text.size() - put_back_at;
  if (n > room) n = room;
  // One call hands out at most one line, its newline included: with "ab\ncd" waiting and room for
  // 10, the first call returns 3 bytes and the second 2.
  if (const void* end = std::memchr(from, '\n', n))
    n = static_cast<std::size_t>(static_cast<const char*>(end) - from) + 1;
  std::memcpy(out, from, n);
  put_back_at += n;
  if (put_back_at == put_back_text.size()) forget_put_back();
  return n;
}

void forget_put_back() {
  put_back_owner = nullptr;
  put_back_text.clear();
  put_back_at = 0;
}

}  // namespace quillax
