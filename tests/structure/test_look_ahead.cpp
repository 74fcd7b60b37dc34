// Bytes put back ahead of a stream's reader: given back line by line, to
// the reader of that stream only, then gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "structure/internal/look_ahead.hpp"

using namespace quillax;

namespace {

TEST(LookAhead, GivesBackLineByLineToItsStreamOnly) {
  FILE* const mine = stdin;
  FILE* const other = stdout;
  put_back_input(mine, "\n#c\nATO", 7);
  char out[8];
  EXPECT_EQ(take_put_back_line(other, out, sizeof out), 0u);
  std::string lines;
  for (std::size_t n; (n = take_put_back_line(mine, out, 2)) > 0;) {
    lines += '[';
    lines.append(out, n);
    lines += ']';
  }
  EXPECT_EQ(lines, "[\n][#c][\n][AT][O]");
  EXPECT_FALSE(put_back_pending(mine));
  put_back_input(mine, "X", 1);
  forget_put_back();
  EXPECT_EQ(take_put_back_line(mine, out, sizeof out), 0u);
}

}  // namespace
