// The command line read into options, without a process per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "tool/helices/options.hpp"

using namespace quillax::helices;

namespace {

// After a usage error request is still RUN, since the assignment never took place, so only error
// tells that the parsing failed.
struct Parsed {
  Request request = Request::RUN;
  Options options;
  std::string error;  // the usage error's message, if any
};

Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quillax-helices");
  // The pointers lead into the strings of words, which therefore must not grow or move once this
  // is filled. The closing null matches the argv of main and is not part of the count passed on.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Parsed p;
  try {
    p.request = parse_options(static_cast<int>(words.size()), argv.data(), &p.options);
  } catch (const UsageError& e) {
    p.error = e.message;
  }
  return p;
}

}  // namespace

TEST(HelicesOptions, SelectionsInOrderWithInsertionCodesAndBlankChains) {
  Parsed p = parse({"--range", "A:47A-56", "--whole", "--range=:-3--1", "-j2", "--format", "csv",
                    "x.pdb", "--", "-v"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.request, Request::RUN);
  ASSERT_EQ(p.options.selections.size(), 3u);
  const Selection& a = p.options.selections[0];
  EXPECT_EQ(a.text, "A:47A-56");
  EXPECT_EQ(a.chain, "A");
  EXPECT_EQ(a.first_number, 47);
  EXPECT_EQ(a.first_insertion, 'A');
  EXPECT_EQ(a.last_number, 56);
  EXPECT_EQ(a.last_insertion, ' ');
  EXPECT_TRUE(p.options.selections[1].whole);
  EXPECT_EQ(p.options.selections[1].text, "whole");
  const Selection& c = p.options.selections[2];
  EXPECT_EQ(c.chain, "");
  // In ":-3--1" the first and third minus signs belong to the numbers, and the second separates
  // them.
  EXPECT_EQ(c.first_number, -3);
  EXPECT_EQ(c.last_number, -1);
  EXPECT_EQ(p.options.jobs, 2);
  EXPECT_EQ(p.options.format, Format::CSV);
  EXPECT_FALSE(p.options.verbose);  // "-v" after "--" is a file
  EXPECT_EQ(p.options.inputs, (std::vector<std::string>{"x.pdb", "-v"}));
}

TEST(HelicesOptions, HelpOrVersionAsMetAndDefaults) {
  // Words are handled as they are met: -h ends the reading before the bad range is seen, while in
  // the opposite order the range is reported first.
  EXPECT_EQ(parse({"-h", "--range", "bad"}).request, Request::HELP);
  EXPECT_EQ(parse({"--version"}).request, Request::VERSION);
  EXPECT_EQ(parse({"--range", "bad", "-h"}).error,
            "malformed range 'bad' (expected CHAIN:FIRST-LAST, such as A:47A-56)");
  Parsed p = parse({"x.pdb"});
  EXPECT_EQ(p.options.format, Format::TSV);
  EXPECT_EQ(p.options.jobs, core_count());
  EXPECT_FALSE(p.options.model.has_value());
}

TEST(HelicesOptions, BundlesAbbreviationsAndFormatNamesInAnyCase) {
  // A long name may be cut as long as it fits one option, so --form is enough for --format. The
  // bundle -vj2 is -v followed by -j with the value 2.
  Parsed p = parse({"-vj2", "--form", "CSV", "--no-h", "--out=t.tsv", "--all", "a.pdb"});
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.options.verbose);
  EXPECT_EQ(p.options.jobs, 2);
  EXPECT_EQ(p.options.format, Format::CSV);
  EXPECT_FALSE(p.options.header);
  EXPECT_EQ(p.options.output, "t.tsv");
  EXPECT_TRUE(p.options.all_models);
  EXPECT_EQ(parse({"-V"}).request, Request::VERSION);
  EXPECT_EQ(parse({"--format=JsonL", "a"}).options.format, Format::JSONL);
  EXPECT_EQ(parse({"-o", "-", "a"}).options.output, "");  // standard output
}

TEST(HelicesOptions, UsageErrorsNameTheWordAsGiven) {
  struct Case {
    std::vector<std::string> words;
    // Recognised options are named in full, so --mod is reported as --model, while ambiguous or
    // unknown long ones are quoted as typed, value included. From the bundle -vx only the unknown
    // -x is named.
    std::string message;
  } cases[] = {
      {{"--f", "x"}, "option '--f' is ambiguous (--format, --from)"},
      {{"--ran=A:1-2", "x"}, "option '--ran=A:1-2' is ambiguous (--range, --ranges)"},
      {{"--wh=yes", "x"}, "option '--whole' takes no value"},
      {{"x", "--ran"}, "option '--ran' is ambiguous (--range, --ranges)"},
      {{"x", "--mod"}, "option '--model' needs a value"},
      {{"x", "-vj"}, "option '-j' needs a value"},
      {{"-vx", "x"}, "unknown option '-x'"},
      {{"--frobnicate=1", "x"}, "unknown option '--frobnicate=1'"},
      {{"--chain", "A", "--whole", "x"},
       "option '--chain' goes with the helix records, not with '--range' or '--whole'"},
      {{"-o", "", "x"}, "option '--output' needs a file name"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.words).error, c.message);
}

TEST(HelicesOptions, InputsKeepTheirPlacesAmongListedPaths) {
  // A writable array, because mkstemp replaces the X's in place.
  char list[] = "/tmp/quillax-list-XXXXXX";
  const int fd = mkstemp(list);
  ASSERT_GE(fd, 0);
  // The empty line gives no input, and the carriage return before the second newline is dropped
  // from the path.
  const char text[] = "b.pdb\n\nc.pdb\r\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  Parsed p = parse({"a.pdb", "--from", list, "d.pdb", "-", "--", "--whole"});
  // The paths are already copied into the options. Removing the file before the assertions keeps a
  // failed one from leaving it behind.
  unlink(list);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.inputs,
            (std::vector<std::string>{"a.pdb", "b.pdb", "c.pdb", "d.pdb", "-", "--whole"}));
  EXPECT_TRUE(p.options.selections.empty());
}
