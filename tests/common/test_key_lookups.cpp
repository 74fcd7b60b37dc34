/*
 * Checks lookups of a value by its key in a text file, for string and double values. A test gives
 * a LineTokenizer a file name or an open stream, runs a lookup under a capture of standard error,
 * and compares both the result and the message reported with it. The same tokenizer serves several
 * lookups in a row, so the tests also show what one call leaves behind for the next.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/HandleOptions.hpp"
#include "common/utils.hpp"
#include "support/child.hpp"
#include "text/myawk.hpp"

using namespace quillax;

namespace {

// Key file of the lookups: a key without a value, then the key twice.
struct KeyFile {
  std::string path = test::make_temp_dir() + "/keys.db";
  std::unique_ptr<LineTokenizer> d = std::make_unique<LineTokenizer>();
  KeyFile() {
    test::write_file(path, "a\na 1\na 2\nb  x y\n\nc\n");
    // The tokenizer only borrows this pointer, so path must stay unchanged for as long as d is in
    // use.
    d->filename = path.c_str();
  }
  ~KeyFile() {
    // Null as long as no lookup has opened the file.
    if (d->stream != nullptr) std::fclose(d->stream);
  }
};

}  // namespace

TEST(KeyLookup, FirstKeyLineWithAValueWins) {
  KeyFile k;
  const char* value = nullptr;
  std::string err =
      test::capture_stderr([&] { value = StringAfterKeyInDB(k.d.get(), "a", "def"); });
  // The line "a" has no value and is passed over, "a 1" matches, and "a 2" is not reached.
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(err, "[New String    ] a = 1\n");
  // The stream is left after the matching line.
  ASSERT_NE(TokenizeLine(k.d.get()), nullptr);
  // Field 0 holds the whole line, as in awk; the key and value are fields 1 and 2.
  EXPECT_STREQ(k.d->fields[0], "a 2");

  // Every lookup starts again from the first line.
  const char* again = nullptr;
  err = test::capture_stderr([&] { again = StringAfterKeyInDB(k.d.get(), "b", "def"); });
  EXPECT_STREQ(again, "x");
  EXPECT_EQ(err, "[New String    ] b = x\n");
  double number = 0;
  err = test::capture_stderr([&] { number = DoubleAfterKeyInDB(k.d.get(), "a", 5.0); });
  EXPECT_EQ(number, 1.0);
  EXPECT_EQ(err, "[New Double    ] a = 1.000000\n");
  err = test::capture_stderr([&] { number = DoubleAfterKeyInDB(k.d.get(), "b", 5.0); });
  EXPECT_EQ(number, 0.0);  // x is not a number
  EXPECT_EQ(err, "[New Double    ] b = 0.000000\n");

  // A found value is allocated for the caller, who must free it.
  std::free(const_cast<char*>(value));
  std::free(const_cast<char*>(again));
}

TEST(KeyLookup, StringValuesAreNewCopies) {
  KeyFile k;
  const char* first = StringAfterKeyInDB(k.d.get(), "a", "def");
  const char* second = StringAfterKeyInDB(k.d.get(), "a", "def");
  EXPECT_NE(first, second);
  // The result must not be the tokenizer's own field either, since it is passed to free below.
  EXPECT_NE(first, k.d->fields[2]);
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second, "1");
  std::free(const_cast<char*>(first));
  std::free(const_cast<char*>(second));
}

TEST(KeyLookup, MissingKeysGiveTheDefault) {
  KeyFile k;
  const char* fallback = "def";
  // c has no value, A differs in case, z is absent.
  for (const char* key : {"c", "A", "z"}) {
    const char* value = nullptr;
    std::string err =
        test::capture_stderr([&] { value = StringAfterKeyInDB(k.d.get(), key, fallback); });
    // The default comes back uncopied, so unlike a found value it must not be freed here.
    EXPECT_EQ(value, fallback);  // the caller's own pointer
    EXPECT_EQ(err, std::string("[Default String} ") + key + " = def\n");
    double number = 0;
    err = test::capture_stderr([&] { number = DoubleAfterKeyInDB(k.d.get(), key, -2.5); });
    EXPECT_EQ(number, -2.5);
    EXPECT_EQ(err, std::string("[Default Double} ") + key + " = -2.500000\n");
  }
}

TEST(KeyLookup, FileThatCannotBeOpened) {
  auto d = std::make_unique<LineTokenizer>();
  d->filename = "/no/such/keys.db";
  const char* value = nullptr;
  std::string err = test::capture_stderr([&] { value = StringAfterKeyInDB(d.get(), "a", "def"); });
  EXPECT_STREQ(value, "def");
  EXPECT_EQ(err, "InitLexer: Cannot open file /no/such/keys.db\n[Default String} a = def\n");
  double number = 0;
  err = test::capture_stderr([&] { number = DoubleAfterKeyInDB(d.get(), "a", 3.0); });
  EXPECT_EQ(number, 3.0);
  EXPECT_EQ(err, "InitLexer: Cannot open file /no/such/keys.db\n[Default Double} a = 3.000000\n");

  // Without a tokenizer there is no file to open, hence no InitLexer message, and a null default
  // is returned as it is.
  err = test::capture_stderr([&] { value = StringAfterKeyInDB(nullptr, "a", nullptr); });
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(err, "[Default String} a = (null)\n");
}

TEST(KeyLookup, ReadsAnAlreadyOpenStreamFromItsStart) {
  auto d = std::make_unique<LineTokenizer>();
  d->stream = stream_from_string("k 7\nm 8\n");
  InitLexer(d.get());
  // Reading to the end first means that m can only be found if the lookup rewinds.
  while (TokenizeLine(d.get()) != nullptr) {
  }
  // With this separator both lines would form one record whose first field is k, and the key m
  // would not match.
  d->record_separators = ";";  // reset by the restart
  EXPECT_EQ(test::capture_stderr([&] { EXPECT_EQ(DoubleAfterKeyInDB(d.get(), "m", 0.0), 8.0); }),
            "[New Double    ] m = 8.000000\n");
  EXPECT_EQ(d->line_count, 2);
  std::fclose(d->stream);
}
