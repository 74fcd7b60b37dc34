// Line tokenizer, string tables and section filters.
#pragma once

namespace quillax {

// A newly allocated copy of the text, or none for none.
char* SaveString(const char* text);
// 1 when both are the same pointer or equal texts, 0 otherwise (also when
// exactly one is none).
int StrEq(const char* a, const char* b);

}  // namespace quillax
