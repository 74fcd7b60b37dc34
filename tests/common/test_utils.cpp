#include <gtest/gtest.h>

#include "common/utils.hpp"
#include "support/child.hpp"

using namespace quillax;

TEST(SeriousError, TextFormEndsWithStatus100) {
  auto r = test::run_in_child([] { serious_error(1, "Failed to open input", "in.pdb"); });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "serious error: Failed to open input [ in.pdb ]\n");
  EXPECT_EQ(r.out, "");
}
