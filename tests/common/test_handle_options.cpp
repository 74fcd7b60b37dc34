/*
 * Tests the command line helpers and the expansion of environment variables in paths. The option
 * functions look for a dash and a name as a whole word, take the word after it or fall back to a
 * default, and echo the outcome to stderr, so the tests check both the result and the exact echo.
 * Expand1stEnvVar splits off a leading variable name and leaves the joining to GetEnvAndJoin,
 * whose echo it shows. Results may be the caller's own text, the environment's text or a new
 * string, and only the last kind is freed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/HandleOptions.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// An argument list with the program's name in front.
struct Args {
  std::vector<std::string> words;
  // Points into the strings of words, so words must not change once this is filled, and a copied
  // Args would still point at the strings of its source.
  std::vector<const char*> list;
  explicit Args(std::vector<std::string> w) : words(std::move(w)) {
    // The program's name goes in before any pointer is taken, as the insertion moves the strings.
    words.insert(words.begin(), "prog");
    for (const std::string& s : words) list.push_back(s.c_str());
    // Closes the list with a null pointer as main's argv has it; count() does not include it.
    list.push_back(nullptr);
  }
  int count() const { return static_cast<int>(words.size()); }
  const char* const* argv() const { return list.data(); }
  // The word at a position, to check that a result is the list's own word.
  const char* at(int i) const { return list[static_cast<std::size_t>(i)]; }
};

// Sets (or with none, removes) an environment variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Unsets the variable and does not restore an earlier value, so it suits only names that nothing
  // else in the process relies on.
  ~ScopedEnv() { unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

// True when p points into the text (its terminator included).
bool points_into(const char* p, const char* text) {
  // The terminator counts because a text such as "$" leaves an empty tail, which points exactly
  // there.
  return p >= text && p <= text + std::strlen(text);
}

}  // namespace

TEST(ReturnArgvMatch, WholeWordLastWinsLastWordNeverCompared) {
  struct Case {
    std::vector<std::string> words;
    const char* name;
    int value_at;  // position of the expected word, 0 for none
  };
  // Positions count the program's name as 0. In the first case -i matches at 1 and at 3, the later
  // match wins, and its value is word 4. A match needs a word after it, so a trailing -i leaves
  // the earlier match standing.
  const std::vector<Case> cases = {
      {{"-i", "a", "-i", "b"}, "i", 4},
      {{"-i", "a", "-i"}, "i", 2},  // the trailing -i is never compared
      {{"-i"}, "i", 0},
      {{"-i.pdb", "x"}, "i", 0},
      {{"-I", "x"}, "i", 0},
      {{"i", "x"}, "i", 0},
      {{"--i", "x"}, "i", 0},
      {{"-i", "-o", "x"}, "i", 2},  // a value that looks like an option is taken
      {{"-in", "x", "-i", "y"}, "in", 2},
      {{"-", "x"}, "", 2},
      {{}, "i", 0},
  };
  for (const Case& c : cases) {
    Args a(c.words);
    SCOPED_TRACE(testing::PrintToString(c.words));
    const char* expected = c.value_at > 0 ? a.at(c.value_at) : nullptr;
    // For char pointers this compares addresses: the result has to be the list's own word, not a
    // copy with equal text.
    EXPECT_EQ(ReturnArgvMatch(a.count(), a.argv(), c.name), expected);
  }
  // The program's name is never compared either.
  const char* own[] = {"-i", "x", nullptr};
  EXPECT_EQ(ReturnArgvMatch(2, own, "i"), nullptr);
  // With a count of zero or less the list must not be touched; here it is null.
  EXPECT_EQ(ReturnArgvMatch(0, nullptr, "i"), nullptr);
  EXPECT_EQ(ReturnArgvMatch(-3, own, "i"), nullptr);
}

TEST(ReturnArgvMatch, OptionNamesOfAnyLength) {
  std::string name(5000, 'n');
  // append(name, 1) takes the name from its second character on, so the second option is one
  // letter shorter than the one searched for. It must not match, even though the words agree for
  // 4999 letters.
  Args a({std::string("-").append(name), "value", std::string("-").append(name, 1), "other"});
  EXPECT_EQ(ReturnArgvMatch(a.count(), a.argv(), name.c_str()), a.at(2));
}

TEST(ArgvMatch, LastWordComparedAndEchoed) {
  struct Case {
    std::vector<std::string> words;
    int result;
  };
  // A flag needs no value, so unlike in ReturnArgvMatch the last word is compared too.
  const std::vector<Case> cases = {
      {{"x", "-w"}, 1}, {{"-w", "x"}, 1}, {{"-wx"}, 0}, {{"-W"}, 0}, {{}, 0},
  };
  for (const Case& c : cases) {
    Args a(c.words);
    int result = -1;
    std::string err = test::capture_stderr([&] { result = ArgvMatch(a.count(), a.argv(), "w"); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, "[T/F Option    ] -w = " + std::to_string(c.result) + "\n");
  }
}

TEST(StringAfterOption, ValueOrDefaultEchoed) {
  Args found({"-i", "a.pdb", "-i", "b.pdb"});
  const char* result = nullptr;
  std::string err = test::capture_stderr(
      [&] { result = StringAfterOption(found.count(), found.argv(), "i", "in.pdb"); });
  EXPECT_EQ(result, found.at(4));
  EXPECT_EQ(err, "[New String    ] -i = b.pdb\n");

  const char* fallback = "in.pdb";
  // Neither word counts as the option: -i.pdb is not the whole word, and the last -i has no value
  // after it. The default pointer itself comes back.
  Args absent({"-i.pdb", "x.pdb", "-i"});
  err = test::capture_stderr(
      [&] { result = StringAfterOption(absent.count(), absent.argv(), "i", fallback); });
  EXPECT_EQ(result, fallback);
  EXPECT_EQ(err, "[Default String] -i = in.pdb\n");
}

TEST(DoubleAfterOption, ConvertedOrDefaultEchoed) {
  struct Case {
    std::vector<std::string> words;
    double result;
    const char* echo;
  };
  // Conversion stops at the first character that does not fit, so "-1e3x" gives -1000. A word
  // without any number gives 0 and is still echoed as new; the default is used only when no value
  // follows the option.
  const std::vector<Case> cases = {
      {{"-d", "2.5"}, 2.5, "[New Double    ] -d = 2.500000\n"},
      {{"-d", "-1e3x"}, -1000.0, "[New Double    ] -d = -1000.000000\n"},
      {{"-d", "abc"}, 0.0, "[New Double    ] -d = 0.000000\n"},
      {{"-d"}, 1.25, "[Default Double] -d = 1.250000\n"},
  };
  for (const Case& c : cases) {
    Args a(c.words);
    double result = -99.0;
    std::string err =
        test::capture_stderr([&] { result = DoubleAfterOption(a.count(), a.argv(), "d", 1.25); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(err, c.echo);
  }
}

TEST(FileAfterOption, StandardStreamsFilesAndFailures) {
  std::string dir = test::make_temp_dir();
  std::string existing = dir + "/in.pdb";
  test::write_file(existing, "ATOM\n");
  std::string missing = dir + "/none/x.pdb";

  struct Case {
    std::vector<std::string> words;
    const char* mode;
    FILE* expected;  // stdin, stdout, or none; a file when opened is true
    bool opened;
    std::string echo;
  };
  // A path that starts with '-' names a standard stream, whatever follows the dash, and the mode
  // decides which one: stdin for reading, stdout for writing.
  const std::vector<Case> cases = {
      {{"-f", "-"}, "r", stdin, false, "[ Opening stdin    ]  [Use New Value ] -f = -\n"},
      {{"-f", "-"}, "w", stdout, false, "[ Opening stdout   ]  [Use New Value ] -f = -\n"},
      {{"-f", "-out.pdb"},
       "rb",
       stdin,
       false,
       "[ Opening stdin    ]  [Use New Value ] -f = -out.pdb\n"},
      // A minus path with a mode that neither reads nor writes gets no stream.
      {{"-f", "-"}, "a", nullptr, false, "[ File Open Failed ]  [Use New Value ] -f = -\n"},
      {{"-f", "-"}, "", nullptr, false, "[ File Open Failed ]  [Use New Value ] -f = -\n"},
      {{"-f", existing},
       "r",
       nullptr,
       true,
       "[ Opened File      ]  [Use New Value ] -f = " + existing + "\n"},
      {{"-f", missing},
       "r",
       nullptr,
       false,
       "[ File Open Failed ]  [Use New Value ] -f = " + missing + "\n"},
      {{"-f"},
       "r",
       nullptr,
       true,
       "[ Opened File      ]  [Use Default   ] -f = " + existing + "\n"},
  };
  for (const Case& c : cases) {
    Args a(c.words);
    SCOPED_TRACE(testing::PrintToString(c.words) + c.mode);
    FILE* stream = nullptr;
    std::string err = test::capture_stderr(
        [&] { stream = FileAfterOption(a.count(), a.argv(), "f", existing.c_str(), c.mode); });
    EXPECT_EQ(err, c.echo);
    if (c.opened) {
      ASSERT_NE(stream, nullptr);
      EXPECT_NE(stream, stdin);
      // The first byte of the "ATOM" line written above shows that the right file was opened.
      EXPECT_EQ(std::fgetc(stream), 'A');
      std::fclose(stream);
    } else {
      EXPECT_EQ(stream, c.expected);
    }
  }
  // Texts longer than 1023 characters are echoed whole.
  std::string long_path = dir + "/" + std::string(3000, 'p');
  Args a({"-f", long_path});
  FILE* stream = nullptr;
  std::string err =
      test::capture_stderr([&] { stream = FileAfterOption(a.count(), a.argv(), "f", "x", "r"); });
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(err, "[ File Open Failed ]  [Use New Value ] -f = " + long_path + "\n");

  // The file goes first, as a directory can only be removed when it is empty.
  std::remove(existing.c_str());
  std::remove(dir.c_str());
}

TEST(GetEnvAndJoin, Table) {
  ScopedEnv set("QX_SET", "/h");
  ScopedEnv unset("QX_UNSET", nullptr);
  const char* rest = "/x";
  const char* result = nullptr;
  // Returns the echo and leaves the function's result in the outer variable, so each call below is
  // followed by a check of both.
  auto call = [&](const char* name, const char* r) {
    return test::capture_stderr([&] { result = GetEnvAndJoin(name, r); });
  };

  EXPECT_EQ(call(nullptr, nullptr), "[GetEnvAndJoin ] No expansion of NULL\n");
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(call(nullptr, rest), "[GetEnvAndJoin ] No expansion of /x\n");
  EXPECT_EQ(result, rest);
  EXPECT_EQ(call("QX_UNSET", nullptr), "[GetEnvAndJoin ] No expansion of NULL\n");
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(call("QX_UNSET", rest), "[GetEnvAndJoin ] No expansion of /x\n");
  EXPECT_EQ(result, rest);
  EXPECT_EQ(call("", rest), "[GetEnvAndJoin ] No expansion of /x\n");
  EXPECT_EQ(result, rest);

  // A missing rest is printed as NULL directly behind the variable's name. Nothing is joined, so
  // the result is the environment's own text and must not be freed.
  EXPECT_EQ(call("QX_SET", nullptr), "[GetEnvAndJoin ] $QX_SETNULL --> /h\n");
  EXPECT_EQ(result, std::getenv("QX_SET"));  // the environment's own text

  EXPECT_EQ(call("QX_SET", rest), "[GetEnvAndJoin ] $QX_SET/x --> /h/x\n");
  EXPECT_STREQ(result, "/h/x");
  EXPECT_NE(result, rest);
  // Only a join of value and rest gives a new string, which the caller has to free.
  std::free(const_cast<char*>(result));
}

// A value that reads "NULL" changes only the echo. The results follow the usual rules: the
// environment's own text without a rest, and a new string to be freed with one.
TEST(GetEnvAndJoin, ValueNullIsEchoedAsNoExpansion) {
  ScopedEnv set("QX_NULLVAR", "NULL");
  const char* result = nullptr;
  std::string err = test::capture_stderr([&] { result = GetEnvAndJoin("QX_NULLVAR", nullptr); });
  EXPECT_EQ(err, "[GetEnvAndJoin ] No expansion of NULL\n");
  EXPECT_EQ(result, std::getenv("QX_NULLVAR"));

  err = test::capture_stderr([&] { result = GetEnvAndJoin("QX_NULLVAR", "/x"); });
  EXPECT_EQ(err, "[GetEnvAndJoin ] No expansion of NULL/x\n");
  EXPECT_STREQ(result, "NULL/x");
  std::free(const_cast<char*>(result));
}

TEST(Expand1stEnvVar, LeadingVariableAndBraces) {
  ScopedEnv home("QXHOME", "/h");
  ScopedEnv a("QXA", "a");
  ScopedEnv dashed("QXA-B", "dashed");
  ScopedEnv unset("QXNOSUCH", nullptr);
  // A search that compares "name=" with the start of each environment entry would take QXEQ=B for
  // a set variable with the value c. The case "$QXEQ=B/x" below rules that out.
  ScopedEnv with_equals("QXEQ", "B=c");  // the environment holds QXEQ=B=c
  struct Case {
    const char* text;
    const char* result;
    const char* echo;
    bool joined;  // a new string, else a tail of the text
  };
  // Leading '{' characters are dropped, then a '$' starts a name that runs to the next delimiter.
  // '{' and the space are no delimiters: "${QXHOME}/x" looks up "{QXHOME" and "$QXA x/y" looks up
  // "QXA x", both unset, so only the tail remains. A closing brace stays in the rest, and a second
  // variable is not expanded.
  const Case cases[] = {
      {"in.pdb", "in.pdb", "[GetEnvAndJoin ] No expansion of in.pdb\n", false},
      {"$QXHOME/x", "/h/x", "[GetEnvAndJoin ] $QXHOME/x --> /h/x\n", true},
      {"$QXHOME", "/h", "[GetEnvAndJoin ] $QXHOME --> /h\n", true},
      {"$QXNOSUCH/x", "/x", "[GetEnvAndJoin ] No expansion of /x\n", false},
      {"{$QXHOME}/x", "/h}/x", "[GetEnvAndJoin ] $QXHOME}/x --> /h}/x\n", true},
      {"{{{$QXHOME", "/h", "[GetEnvAndJoin ] $QXHOME --> /h\n", true},
      {"${QXHOME}/x", "}/x", "[GetEnvAndJoin ] No expansion of }/x\n", false},
      {"{in.pdb", "in.pdb", "[GetEnvAndJoin ] No expansion of in.pdb\n", false},
      {"$QXA.B", "a.B", "[GetEnvAndJoin ] $QXA.B --> a.B\n", true},
      {"$QXA-B", "dashed", "[GetEnvAndJoin ] $QXA-B --> dashed\n", true},
      {"$QXA x/y", "/y", "[GetEnvAndJoin ] No expansion of /y\n", false},
      {"$QXA$QXHOME", "a$QXHOME", "[GetEnvAndJoin ] $QXA$QXHOME --> a$QXHOME\n", true},
      {"x/$QXHOME", "x/$QXHOME", "[GetEnvAndJoin ] No expansion of x/$QXHOME\n", false},
      {"$QXEQ=B/x", "/x", "[GetEnvAndJoin ] No expansion of /x\n", false},  // no variable has "="
      {"$", "", "[GetEnvAndJoin ] No expansion of \n", false},
      {"$/x", "/x", "[GetEnvAndJoin ] No expansion of /x\n", false},
      {"", "", "[GetEnvAndJoin ] No expansion of \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* result = nullptr;
    std::string err = test::capture_stderr([&] { result = Expand1stEnvVar(c.text); });
    EXPECT_EQ(err, c.echo);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, c.result);
    if (c.joined) {
      // A joined result must be a separate string, which is freed here. The others are tails of
      // the text and must not be freed.
      EXPECT_FALSE(points_into(result, c.text));
      std::free(const_cast<char*>(result));
    } else {
      EXPECT_TRUE(points_into(result, c.text));
    }
  }

  // A null text returns before GetEnvAndJoin is reached, which would have echoed a line even for
  // null.
  std::string err = test::capture_stderr([] { EXPECT_EQ(Expand1stEnvVar(nullptr), nullptr); });
  EXPECT_EQ(err, "");
}

TEST(Expand1stEnvVar, EachDelimiterEndsTheName) {
  ScopedEnv a("QXA", "v");
  for (char d : std::string("}[]()*&^%$/#.@|")) {
    // With '}' the text is "$QXA}t" and the result "v}t": the delimiter ends the name but stays in
    // the rest.
    std::string text = std::string("$QXA") + d + "t";
    const char* result = nullptr;
    std::string err = test::capture_stderr([&] { result = Expand1stEnvVar(text.c_str()); });
    std::string expected = std::string("v") + d + "t";
    // The first four characters are "$QXA", so substr(4) is the rest, beginning with the
    // delimiter.
    EXPECT_EQ(err, "[GetEnvAndJoin ] $QXA" + text.substr(4) + " --> " + expected + "\n");
    EXPECT_EQ(std::string(result), expected);
    std::free(const_cast<char*>(result));
  }
}

TEST(Expand1stEnvVar, TextsOfAnyLength) {
  std::string value(3000, 'v');
  ScopedEnv big("QXBIG", value.c_str());
  std::string rest = std::string("/").append(2000, 'r');
  std::string text = "$QXBIG" + rest;
  const char* result = nullptr;
  std::string err = test::capture_stderr([&] { result = Expand1stEnvVar(text.c_str()); });
  EXPECT_EQ(std::string(result), value + rest);
  EXPECT_EQ(err, "[GetEnvAndJoin ] $QXBIG" + rest + " --> " + value + rest + "\n");
  std::free(const_cast<char*>(result));

  // A name longer than any work area is simply not set.
  std::string long_name = std::string("$").append(5000, 'N').append("/tail");
  err = test::capture_stderr([&] { result = Expand1stEnvVar(long_name.c_str()); });
  // The '$' and the 5000 letters take up 5001 characters, so the result points at "/tail" within
  // the text itself and is not freed.
  EXPECT_EQ(result, long_name.c_str() + 5001);
  EXPECT_EQ(err, "[GetEnvAndJoin ] No expansion of /tail\n");
}
