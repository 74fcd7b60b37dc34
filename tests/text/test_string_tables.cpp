/*
 * Checks a string table that numbers distinct texts from 0 in the order they are first seen. Each
 * test starts from a null head pointer, which is the empty table. IndexOfString takes the address
 * of that pointer, because the first insertion has to set it; the look-ups that add nothing mostly
 * take the pointer itself. The fixture frees the entries when the test ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/child.hpp"
#include "text/myawk.hpp"

using namespace quillax;

namespace {

// Releases the table at the end of a test.
struct Table {
  StringTableEntry* first = nullptr;
  ~Table() { FreeStringTable(first); }
};

}  // namespace

TEST(StringTable, NumbersTextsInOrderOfInsertion) {
  Table t;
  EXPECT_EQ(IndexOfString("x", &t.first), 0);
  EXPECT_EQ(IndexOfString("y", &t.first), 1);
  EXPECT_EQ(IndexOfString("x", &t.first), 0);
  EXPECT_EQ(IndexOfString("X", &t.first), 2);  // case-sensitive
  EXPECT_EQ(LastIndexOfString(t.first), 2);
  EXPECT_STREQ(StringOfIndex(1, &t.first), "y");
  EXPECT_EQ(StringOfIndex(3, &t.first), nullptr);
  EXPECT_EQ(SymbolTableIndexNoAdd("z", t.first), -1);
  EXPECT_EQ(SymbolTableIndexNoAdd("X", t.first), 2);
  EXPECT_EQ(InSymbolTableP("y", t.first), 1);
  EXPECT_EQ(InSymbolTableP("z", t.first), 0);
  EXPECT_EQ(LastIndexOfString(t.first), 2);  // the look-ups added nothing
  EXPECT_EQ(test::capture_stderr([&] { PrintIndexedStrings(t.first); }),
            "   0\tx\n   1\ty\n   2\tX\n");
}

TEST(StringTable, EntriesOwnTheirTexts) {
  Table t;
  char text[] = "abc";
  IndexOfString(text, &t.first);
  // Changing the caller's buffer after the insertion shows that the entry holds a copy: a stored
  // pointer would now read "zbc".
  text[0] = 'z';
  EXPECT_STREQ(StringOfIndex(0, &t.first), "abc");
  EXPECT_NE(t.first->text, text);
}

TEST(StringTable, EmptyTableAndMissingText) {
  Table t;
  EXPECT_EQ(LastIndexOfString(t.first), -1);
  EXPECT_EQ(StringOfIndex(0, &t.first), nullptr);
  EXPECT_EQ(InSymbolTableP("x", t.first), 0);
  EXPECT_EQ(SymbolTableIndexNoAdd("x", t.first), -1);
  EXPECT_EQ(test::capture_stderr([&] { PrintIndexedStrings(t.first); }), "");

  // A null text yields 0, the same number as a first entry, so only the message and the still null
  // head tell the two apart.
  std::string err = test::capture_stderr([&] { EXPECT_EQ(IndexOfString(nullptr, &t.first), 0); });
  EXPECT_EQ(err, "myawk [225]: s == NULL\n");
  EXPECT_EQ(t.first, nullptr);  // nothing was added

  EXPECT_EQ(IndexOfString("x", nullptr), -1);
  EXPECT_EQ(IndexOfString2("x", nullptr), -1);
  EXPECT_EQ(StringOfIndex(0, nullptr), nullptr);
}
