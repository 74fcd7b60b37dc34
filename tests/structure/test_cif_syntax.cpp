// The CIF parser's reports to its handler: blocks, items, loops, save
// frames and quoting, a refused row handed over again, a refused block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/utils.hpp"
#include "structure/internal/cif_syntax.hpp"

using namespace quillax;

namespace {

// Writes every report as a line; refuses the rows whose first value is
// refused_row, once each, and every data block after refused_blocks_after.
class Recorder final : public CifHandler {
 public:
  std::vector<std::string> events;
  std::string refused_row;
  // Counts down with each block and refuses at zero. With 1, the first block is taken and the
  // second refused; the default is more than these texts need.
  int blocks_allowed = 100;

  bool data_block(std::string_view name, long line) override {
    // The comma operator records the event first and then yields the return value, as record
    // itself returns nothing.
    if (blocks_allowed-- == 0) return record("refused " + std::string(name), line), false;
    return record("block " + std::string(name), line), true;
  }
  void item(std::string_view tag, const ValueView& value, long line) override {
    record("item " + std::string(tag) + " = " + shown(value), line);
  }
  // This report carries no line number, so its event has no "@" part.
  void items_end() override { events.push_back("end of items"); }
  bool loop_start(const std::vector<std::string>& tags, long line) override {
    std::string text = "loop";
    for (const std::string& t : tags) text += " " + t;
    record(text, line);
    // Returning false tells the parser to skip this loop, so none of its rows should reach
    // loop_row.
    return tags[0] != "_skipped.a";
  }
  bool loop_row(const ValueView* values, long line) override {
    const std::string first(values[0].view());
    if (first == refused_row) {
      // Cleared before refusing, so the same row is accepted when the parser hands it over again.
      refused_row.clear();
      record("refused row " + first, line);
      return false;
    }
    // Reads two values without knowing the column count, so a loop that is not skipped needs at
    // least two tags.
    record("row " + shown(values[0]) + " " + shown(values[1]), line);
    return true;
  }

 private:
  // A value that is not present, written as ? or a dot, shows as "null". The brackets keep it
  // apart from a real text of that word and make line breaks inside a value visible.
  static std::string shown(const ValueView& v) {
    if (!v.present) return "null";
    std::string text = "[";
    text.append(v.view());
    text += ']';
    return text;
  }
  void record(const std::string& text, long line) {
    events.push_back(text + " @" + std::to_string(line));
  }
};

// Calls parse until it returns false and stores each return value in results, if given. The events
// pile up in the recorder across those calls.
std::vector<std::string> parse_all(const std::string& text, Recorder& recorder,
                                   std::vector<bool>* results = nullptr) {
  FILE* stream = memory_stream(text.c_str());
  CifParser parser;
  parser.start(stream, "");
  // The limit keeps a parser that goes on asking for another call from hanging the test.
  for (int k = 0; k < 10; ++k) {
    const bool more = parser.parse(recorder);
    if (results != nullptr) results->push_back(more);
    if (!more) break;
  }
  // The parser is released while the stream it was started on is still open.
  parser.release();
  std::fclose(stream);
  return recorder.events;
}

TEST(CifSyntax, ReportsBlocksItemsAndLoopsInFileOrder) {
  Recorder r;
  const std::string text =
      "# comment\n"
      "data_one\n"
      "_cell.length_a 10.5\n"
      "_cell.note 'it''s' _cell.other \"two words\"\n"
      "_cell.text\n;first\nsecond\n;\n"
      "save_frame\n_inside.tag 1\nsave_\n"
      "loop_\n_skipped.a _skipped.b\n1 2 3 4\n"
      "loop_\n_atom.id _atom.x\n1 ?\n2 .\n'3' 4.0\n"
      "_last.tag last\n";
  // Points to note: a quote inside a quoted value does not close it unless white space follows, so
  // it''s keeps both. A multi-line value is reported at the line of its tag, 5, not at its text.
  // The save frame's item is left out, though the items before it are still ended, and the skipped
  // loop leaves only its start.
  const std::vector<std::string> expected = {
      "block data_one @2",
      "item _cell.length_a = [10.5] @3",
      "item _cell.note = [it''s] @4",
      "item _cell.other = [two words] @4",
      "item _cell.text = [first\nsecond] @5",
      "end of items",
      "end of items",
      "loop _skipped.a _skipped.b @12",
      "end of items",
      "loop _atom.id _atom.x @15",
      "row [1] null @17",
      "row [2] null @18",
      "row [3] [4.0] @19",
      "item _last.tag = [last] @20",
      "end of items",
  };
  EXPECT_EQ(parse_all(text, r), expected);
}

TEST(CifSyntax, ARefusedRowComesFirstInTheNextParse) {
  Recorder r;
  r.refused_row = "2";
  std::vector<bool> results;
  const std::string text = "data_x\nloop_\n_a.id _a.v\n1 x\n2 y\n3 z\n";
  const std::vector<std::string> expected = {
      "block data_x @1", "end of items",     "loop _a.id _a.v @2", "row [1] [x] @4",
      "refused row 2 @5", "row [2] [y] @5", "row [3] [z] @6",     "end of items",
  };
  EXPECT_EQ(parse_all(text, r, &results), expected);
  // The first call returns true because of the refused row; the second reaches the end of the text
  // and returns false.
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST(CifSyntax, ARefusedBlockEndsTheParse) {
  Recorder r;
  r.blocks_allowed = 1;
  const std::string text = "data_a\n_t.v 1\ndata_b\n_t.v 2\n";
  // The items of the first block are ended before the second block is offered. After the refusal
  // nothing more is reported, so the second _t.v does not appear.
  const std::vector<std::string> expected = {
      "block data_a @1", "item _t.v = [1] @2", "end of items", "refused data_b @3"};
  EXPECT_EQ(parse_all(text, r), expected);
}

}  // namespace
