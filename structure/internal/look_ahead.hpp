// Bytes taken from a stream ahead of its reader (by the check of the input's
// format) and given back to the reader before it reads the stream on. Kept
// for one stream at a time.
#pragma once

#include <cstddef>
#include <cstdio>

namespace quillax {

// The stream whose bytes wait for its reader; none when none wait.
extern FILE* put_back_owner;

// Keeps size bytes of text as taken from stream; replaces what was kept
// before, for any stream.
void put_back_input(FILE* stream, const char* text, std::size_t size);

// Whether bytes put back wait for the reader of stream.
inline bool put_back_pending(FILE* stream) { return stream != nullptr && stream == put_back_owner; }

// Moves the bytes that wait into out, at most room of them and up to and
// including the first line end; gives the count moved.
std::size_t take_put_back_bytes(char* out, std::size_t room);

// take_put_back_bytes for the reader of stream; 0 when none wait for it.
inline std::size_t take_put_back_line(FILE* stream, char* out, std::size_t room) {
  return put_back_pending(stream) ? take_put_back_bytes(out, room) : 0;
}

// Drops whatever was put back.
void forget_put_back();

}  // namespace quillax
