/*
 * Drives a tokenizer that reads a stream line by line, splits each line into fields and converts
 * the fields to numbers. One record carries the state: the stream, the separators, the current
 * fields and values, NF and the line count, so the next TokenizeLine call replaces the results of
 * the last. The record is set up by InitLexer, by InitTokens with a path, or by the first
 * TokenizeLine when only a filename is given. Closing the stream is left to the tests. The last
 * tests cover the helpers for delimited reads, number conversion, escapes and word comparison.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "support/child.hpp"
#include "text/myawk.hpp"

using namespace quillax;

namespace {

// A tokenizer over an in-memory text, set up and closed with the fixture.
struct Reader {
  std::unique_ptr<LineTokenizer> d = std::make_unique<LineTokenizer>();
  explicit Reader(const std::string& text) {
    // With a stream already in place InitLexer needs no filename: it rewinds what is open.
    d->stream = stream_from_string(text.c_str());
    EXPECT_EQ(InitLexer(d.get()), 1);
  }
  ~Reader() {
    if (d->stream != nullptr) std::fclose(d->stream);
  }
  LineTokenizer* operator->() { return d.get(); }
  LineTokenizer* get() { return d.get(); }
};

std::vector<std::string> field_list(const LineTokenizer* d) {
  std::vector<std::string> out;
  // Slot 0 holds the whole line, so the fields start at 1 and NF itself is the last index to copy.
  for (int i = 1; i <= d->NF; ++i) out.emplace_back(d->fields[i]);
  return out;
}

// Every line of the text as its field 0.
std::vector<std::string> all_lines(LineTokenizer* d) {
  // Each line is copied into a string at once, because the next TokenizeLine call replaces field
  // 0.
  std::vector<std::string> out;
  while (TokenizeLine(d) != nullptr) out.emplace_back(d->fields[0]);
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(TokenizeLine, SplitsOneLine) {
  struct Case {
    const char* input;
    const char* line;  // field 0
    Strings fields;
    std::vector<double> values;  // values[1..NF + 1]
  };
  const Case cases[] = {
      {"a  b\tc\n", "a  b\tc", {"a", "b", "c"}, {0, 0, 0, 0}},
      {"   \n", "   ", {}, {0}},
      {"1.5 x 2\n", "1.5 x 2", {"1.5", "x", "2"}, {1.5, 0, 2, 0}},
      {"\t -3 4e2 \t\n", "\t -3 4e2 \t", {"-3", "4e2"}, {-3, 400, 0}},
      {"last line", "last line", {"last", "line"}, {0, 0, 0}},
      {"\n", "", {}, {0}},
      {"\xe9t\xe9 \xff\n", "\xe9t\xe9 \xff", {"\xe9t\xe9", "\xff"}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Reader r(c.input);
    char** fields = TokenizeLine(r.get());
    ASSERT_EQ(fields, r->fields);
    EXPECT_STREQ(fields[0], c.line);
    EXPECT_EQ(field_list(r.get()), c.fields);
    int nf = static_cast<int>(c.fields.size());
    EXPECT_EQ(r->NF, nf);
    EXPECT_EQ(fields[nf + 1], nullptr);
    // values[0] holds the index of the closing slot, and that slot converts to 0. For "1.5 x 2" NF
    // is 3, values[0] is 4 and values[1..4] are 1.5, 0, 2, 0, where the word x also gives 0.
    EXPECT_EQ(r->values[0], nf + 1);
    for (int i = 1; i <= nf + 1; ++i) EXPECT_EQ(r->values[i], c.values[i - 1]) << i;
    EXPECT_EQ(r->line_count, 1);
    // The input holds a single line, so the second call meets the end: it returns null and sets NF
    // back to 0.
    EXPECT_EQ(TokenizeLine(r.get()), nullptr);
    EXPECT_EQ(r->NF, 0);
  }
}

TEST(TokenizeLine, CountsLinesAndEndsWithNone) {
  Reader r("a b c\nd e\n\nf\n");
  EXPECT_EQ(all_lines(r.get()), (Strings{"a b c", "d e", "", "f"}));
  // The empty line counts like the others, while the call that meets the end leaves the count
  // alone.
  EXPECT_EQ(r->line_count, 4);
  EXPECT_EQ(TokenizeLine(r.get()), nullptr);
  EXPECT_EQ(r->line_count, 4);
}

TEST(TokenizeLine, LongLinesAreReadInPieces) {
  // 8190 characters and a newline fit one read; 8191 characters fill the
  // buffer, so the rest comes as a line of its own and nothing is dropped.
  std::string fits(8190, 'a');
  std::string full(8191, 'b');
  Reader r(fits + "\n" + full + "cd\n");
  EXPECT_EQ(all_lines(r.get()), (Strings{fits, full, "cd"}));
}

TEST(TokenizeLine, NulByteEndsTheLineTextButNotTheRead) {
  // A file is needed here, since Reader hands its text on through c_str and would lose what
  // follows the zero byte.
  std::string dir = test::make_temp_dir();
  std::string path = dir + "/nul.txt";
  // The length is passed because a string built from the bare literal would stop after "ab".
  test::write_file(path, std::string("ab\0cd ef\nx y\n", 13));
  auto d = std::make_unique<LineTokenizer>();
  d->filename = path.c_str();
  ASSERT_NE(TokenizeLine(d.get()), nullptr);  // set up on first use
  EXPECT_STREQ(d->fields[0], "ab");
  EXPECT_EQ(field_list(d.get()), Strings{"ab"});
  // The rest of the first line, "cd ef", was consumed together with "ab", so this call starts at
  // "x y".
  ASSERT_NE(TokenizeLine(d.get()), nullptr);
  EXPECT_EQ(field_list(d.get()), (Strings{"x", "y"}));
  std::fclose(d->stream);
}

TEST(TokenizeLine, RecordSeparatorsEndLines) {
  Reader r("a b;c d\n");
  // Set after Reader is built, because the InitLexer call in its constructor would clear it.
  r->record_separators = ";";
  ASSERT_NE(TokenizeLine(r.get()), nullptr);
  EXPECT_STREQ(r->fields[0], "a b");
  EXPECT_EQ(field_list(r.get()), (Strings{"a", "b"}));
  ASSERT_NE(TokenizeLine(r.get()), nullptr);
  EXPECT_STREQ(r->fields[0], "c d");
  EXPECT_EQ(r->line_count, 2);
  EXPECT_EQ(TokenizeLine(r.get()), nullptr);

  // InitLexer drops the record separators; InitTokens keeps them.
  InitLexer(r.get());
  EXPECT_EQ(r->record_separators, nullptr);
  // Read again from the start, the same text is now one line in which ";" is an ordinary
  // character.
  EXPECT_EQ(all_lines(r.get()), Strings{"a b;c d"});

  std::string dir = test::make_temp_dir();
  std::string path = dir + "/rs.txt";
  test::write_file(path, "1|2|3");
  auto d = std::make_unique<LineTokenizer>();
  // Here the separator can be set before the set-up, since InitTokens leaves it in place. The
  // third line, "3", is closed by the end of the file.
  d->record_separators = "|";
  InitTokens(d.get(), path.c_str());
  EXPECT_EQ(all_lines(d.get()), (Strings{"1", "2", "3"}));
  std::fclose(d->stream);
}

TEST(TokenizeLine, ManyFieldsAreReportedAndKeptInsideTheTable) {
  // Builds n one-digit fields joined by spaces, field i being i modulo 10, so field 2046 is "6".
  // Even 2050 fields take only 4099 characters, which fit one read, so the limits met below are
  // those of the field table.
  auto fields_line = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
      if (i > 1) s += ' ';
      s += static_cast<char>('0' + i % 10);
    }
    return s;
  };
  const std::string at_1000 = "myawk [354]: (d->NF >= 1000)\n";
  const std::string at_max = "myawk [357]: (d->NF >= MAXTOK)\n";

  {
    Reader r(fields_line(1000) + "\n");
    std::string err = test::capture_stderr([&] { TokenizeLine(r.get()); });
    EXPECT_EQ(err, at_1000 + at_1000);  // slot 1000 and the closing slot 1001
    EXPECT_EQ(r->NF, 1000);
  }
  {
    // 2046 fields fill the table exactly; nothing is left out.
    Reader r(fields_line(2046));
    std::string err = test::capture_stderr([&] { TokenizeLine(r.get()); });
    std::string expected;
    // One message for each slot from 1000 to the closing slot 2047, 1048 in all.
    for (int slot = 1000; slot <= 2047; ++slot) expected += at_1000;
    EXPECT_EQ(err, expected);
    EXPECT_EQ(r->NF, 2046);
    EXPECT_EQ(r->fields[2047], nullptr);
  }
  {
    // Fields 2047 to 2050 have no slot: they stay only in field 0.
    std::string line = fields_line(2050);
    Reader r(line);
    std::string err = test::capture_stderr([&] { TokenizeLine(r.get()); });
    std::string expected;
    // Slots 2048 to 2051 give both messages, 2051 being the closing slot that 2050 fields would
    // need; slot 2047 gives only the first.
    for (int slot = 1000; slot <= 2051; ++slot)
      expected += slot >= 2048 ? at_1000 + at_max : at_1000;
    EXPECT_EQ(err, expected);
    EXPECT_EQ(r->NF, MAX_FIELDS);
    EXPECT_STREQ(r->fields[0], line.c_str());
    EXPECT_STREQ(r->fields[2046], "6");
    EXPECT_EQ(r->fields[2047], nullptr);
    // The values follow the shortened table: 2046 kept fields put 2047 into values[0], and the
    // closing slot converts to 0.
    EXPECT_EQ(r->values[0], 2047.0);
    EXPECT_EQ(r->values[2046], 6.0);
    EXPECT_EQ(r->values[2047], 0.0);
  }
}

TEST(InitLexer, RestartsFromTheFirstLine) {
  Reader r("x 1\nBEGIN\nz 3\n");
  TokenizeLine(r.get());
  TokenizeLine(r.get());
  // The flag and the separators are moved away from their set-up values, so that the checks below
  // show InitLexer restoring them.
  r->filter_flags[0] = 3;
  r->separators = ",";
  ASSERT_EQ(InitLexer(r.get()), 1);
  EXPECT_EQ(r->line_count, 0);
  EXPECT_EQ(r->NF, 0);
  EXPECT_EQ(r->filter_flags[0], 0);
  EXPECT_STREQ(r->separators, " \t\n");
  EXPECT_EQ(r->fields[0], nullptr);
  ASSERT_NE(TokenizeLine(r.get()), nullptr);
  EXPECT_EQ(field_list(r.get()), (Strings{"x", "1"}));
  EXPECT_EQ(r->line_count, 1);
}

TEST(InitTokens, DashAndNoneReadStandardInput) {
  for (const char* path : {"-", static_cast<const char*>(nullptr)}) {
    // Standard input belongs to the whole process, so each case runs in a child that gets its own
    // text there.
    auto r = test::run_in_child(
        [path] {
          auto d = std::make_unique<LineTokenizer>();
          InitTokens(d.get(), path);
          while (TokenizeLine(d.get()) != nullptr)
            std::printf("%d:%s|%s\n", d->NF, d->fields[1], d->fields[0]);
        },
        "p q\nr\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2:p|p q\n1:r|r\n");
    EXPECT_EQ(r.err, "");
  }
  // A file name beginning with a minus sign means standard input to InitLexer.
  auto r = test::run_in_child(
      [] {
        auto d = std::make_unique<LineTokenizer>();
        d->filename = "-anything";
        while (TokenizeLine(d.get()) != nullptr) std::printf("%s\n", d->fields[0]);
      },
      "s t\n");
  EXPECT_EQ(r.out, "s t\n");
}

TEST(InitTokens, FilesThatCannotBeOpened) {
  auto d = std::make_unique<LineTokenizer>();
  std::string err =
      test::capture_stderr([&] { EXPECT_EQ(InitTokens(d.get(), "/no/such/file"), d.get()); });
  EXPECT_EQ(err,
            "myawk [70]: InitTokens can not open file\n"
            "myawk [71]: d->filename = /no/such/file\n");
  // The return value does not tell of the failure, as InitTokens gives back the record either way;
  // the null stream does. A later TokenizeLine then returns null without a second message.
  EXPECT_EQ(d->stream, nullptr);
  EXPECT_EQ(test::capture_stderr([&] { EXPECT_EQ(TokenizeLine(d.get()), nullptr); }), "");

  auto e = std::make_unique<LineTokenizer>();
  e->filename = "/no/such/file";
  // A mark to look for afterwards: InitLexer returns 0 before it resets NF, so the 7 survives.
  e->NF = 7;
  err = test::capture_stderr([&] { EXPECT_EQ(InitLexer(e.get()), 0); });
  EXPECT_EQ(err, "InitLexer: Cannot open file /no/such/file\n");
  EXPECT_EQ(e->NF, 7);  // the rest of the record is left alone
  EXPECT_EQ(TokenizeLine(e.get()), nullptr);

  EXPECT_EQ(InitLexer(nullptr), 0);
  EXPECT_EQ(InitTokens(nullptr, "-"), nullptr);
  EXPECT_EQ(TokenizeLine(nullptr), nullptr);
}

TEST(Tokenizer, DebugListing) {
  std::string dir = test::make_temp_dir();
  std::string path = dir + "/dbg.txt";
  test::write_file(path, "a b\n");
  auto d = std::make_unique<LineTokenizer>();
  d->debug = 1;
  std::string err = test::capture_stderr([&] {
    InitTokens(d.get(), path.c_str());
    TokenizeLine(d.get());
    TokenizeLine(d.get());
    // The second TokenizeLine call has reached the end, so the stream is rewound here.
    // TokenizeFile reads on from the current position, and without this step the listing would not
    // appear a second time.
    InitLexer(d.get());
    // A null callback is allowed: the lines are still read, which here shows in the debug output.
    TokenizeFile(nullptr, d.get());
  });
  // What one pass over the file prints: field 0 and the other fields, each with line count and
  // index, a blank line, then the message of the call that meets the end.
  const std::string listing =
      "[     1 ][   0 ]: a b\n"
      "[     1 ][   1 ]: a\n"
      "[     1 ][   2 ]: b\n"
      "\n"
      "myawk [344]: eof == NULL\n";
  EXPECT_EQ(err, "myawk [58]: Begin InitTokens()\n"
                 "InitTokens: opened file " + path + "\n" + listing +
                 "InitLexer: BEGINS\n"
                 "InitLexer: rewound file\n"
                 "InitLexer: ENDS\n"
                 "myawk [378]: Beginning TokenizeStdin\n" + listing);
  std::fclose(d->stream);
}

TEST(TokenizeFile, CallsBackForEveryLine) {
  Reader r("k 1\n\nm z 2.5\n");
  // Static so that the callback can use it without a capture, which keeps the lambda convertible
  // to a plain function pointer. It outlives the test, hence the clear before use.
  static Strings seen;
  seen.clear();
  auto callback = [](char** fields, double* values, LineTokenizer* d) {
    // On the empty line NF is 0, so values[d->NF] is values[0] again and the 1 appears twice.
    seen.push_back(std::to_string(d->line_count) + ":" + fields[0] + ":" +
                   std::to_string(values[0]) + ":" + std::to_string(values[d->NF]));
  };
  EXPECT_EQ(TokenizeFile(callback, r.get()), 3);
  EXPECT_EQ(seen, (Strings{"1:k 1:3.000000:1.000000", "2::1.000000:1.000000",
                           "3:m z 2.5:4.000000:2.500000"}));
}

TEST(FgetsWithDelim, StopsAfterDelimiterSizeOrEnd) {
  struct Case {
    const char* input;
    // Counts the closing zero, as for fgets: size 4 cuts "abcdef" into "abc" and "def".
    int size;
    // Each character is a delimiter of its own. A newline has no special role, so "a\nb" stays
    // whole when the set is ";".
    const char* set;
    Strings pieces;
  };
  const Case cases[] = {
      {"ab;cd", 16, ";", {"ab;", "cd"}},  {"a;b,c", 16, ",;", {"a;", "b,", "c"}},
      {"abcdef", 4, ";", {"abc", "def"}}, {"a\nb", 16, ";", {"a\nb"}},
      {";;", 2, ";", {";", ";"}},         {"", 16, ";", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    FILE* in = stream_from_string(c.input);
    std::vector<char> buf(static_cast<size_t>(c.size));
    Strings got;
    while (char* p = fgets_WithDelim(buf.data(), c.size, in, c.set)) {
      EXPECT_EQ(p, buf.data());
      got.emplace_back(p);
    }
    EXPECT_EQ(got, c.pieces);
    std::fclose(in);
  }
}

TEST(ToksToDoubles, ConvertsUpToTheClosingNone) {
  // Slot 0 is the line and is not converted. The "9" stands behind the closing null and must not
  // be reached, so values[5] keeps its -1, while values[0] becomes 4, the index of the null.
  const char* fields[] = {"line", "7", "-0.5", "abc", nullptr, "9"};
  double values[6] = {-1, -1, -1, -1, -1, -1};
  EXPECT_EQ(ToksToDoubles(fields, values), values);
  EXPECT_EQ(values[0], 4.0);
  EXPECT_EQ(values[1], 7.0);
  EXPECT_EQ(values[2], -0.5);
  EXPECT_EQ(values[3], 0.0);
  EXPECT_EQ(values[4], 0.0);
  EXPECT_EQ(values[5], -1.0);
  EXPECT_EQ(ToksToDoubles(nullptr, values), nullptr);
}

TEST(ConvertUnixControlChar, ReplacesNewlineAndTabEscapes) {
  struct Case {
    std::string in, out;
  };
  // Only a backslash followed by n or t is replaced; other pairs and a lone backslash at the end
  // stay. A backslash does not protect the next one: of two backslashes and an n, the first is
  // kept and the second joins the n to make a newline.
  const Case cases[] = {
      {"\\n\\q", "\n\\q"},
      {"a\\tb\\n", "a\tb\n"},
      {"end\\", "end\\"},
      {"\\\\n", "\\\n"},
      {"", ""},
      {std::string(9000, 'x') + "\\t", std::string(9000, 'x') + "\t"},
  };
  for (const Case& c : cases) {
    char* got = nullptr;
    std::string err = test::capture_stderr([&] { got = ConvertUnixControlChar(c.in.c_str()); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(err, "myawk [161] (ConvertUnixControlChar): " + c.in + " --> " + c.out + "\n");
    // The returned text belongs to the caller, who releases it with free.
    std::free(got);
  }
  EXPECT_EQ(test::capture_stderr([] { EXPECT_EQ(ConvertUnixControlChar(nullptr), nullptr); }), "");
}

TEST(StreqWithSpaces, ComparesFirstWords) {
  // The two words differ only in the last of 9000 characters, so a comparison that cut them short
  // would call them equal.
  std::string long_a(9000, 'w'), long_b(9000, 'w');
  long_b.back() = 'v';
  struct Case {
    const char* a;
    const char* b;
    int equal;
  };
  const Case cases[] = {
      {"  abc def", "abc", 1},
      {"\tabc\n", "abc   x", 1},
      {"abc", "abd", 0},
      {"abc", "abcd", 0},
      {"ABC", "abc", 0},
      {"", " \t\n", 1},  // neither has a word
      {"", "a", 0},
      {nullptr, "  ", 1},
      {long_a.c_str(), long_b.c_str(), 0},
      {long_a.c_str(), long_a.c_str(), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreqWithSpaces(c.a, c.b), c.equal) << (c.a ? c.a : "(none)") << " / " << c.b;
    // The swapped call checks that the order does not matter, and it also puts the null text in
    // second place.
    EXPECT_EQ(StreqWithSpaces(c.b, c.a), c.equal);
  }
}

TEST(PrintTokens, ListsFieldsThenTwoBlankLines) {
  const char* fields[] = {"x y", "x", "y", nullptr};
  std::string out = test::capture_stdout([&] {
    PrintTokens(fields, stdout);
    PrintTokens(nullptr, stdout);
  });
  EXPECT_EQ(out, "[ 0 ]: x y\n[ 1 ]: x\n[ 2 ]: y\n\n\n");
}
