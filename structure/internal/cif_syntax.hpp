// The syntax of CIF, as PDBx/mmCIF files use it: data blocks, items, loops
// and save frames, reported in file order to a handler through callbacks.
// What the items mean is the handler's business.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillax {

// The fatal report of bad CIF input: what, with "line N" and the detail
// (cut to 40 characters) as its datum.
[[noreturn]] void cif_error(const char* what, long line, std::string_view detail = {});

// Case-insensitive comparison of a text with a lower-case word.
bool equals_word(std::string_view text, std::string_view word);
bool starts_with_word(std::string_view text, std::string_view word);

// White space between CIF tokens.
constexpr bool is_cif_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A value as the parser hands it over: its text (valid until the parser
// reads on) and whether it is a value at all rather than one of the null
// values ? and . written without quotes.
struct ValueView {
  const char* text = nullptr;
  std::size_t size = 0;
  bool present = false;
  std::string_view view() const { return {text, size}; }
};

// What the parser reports.
class CifHandler {
 public:
  // A data_ block begins (name: the whole token, data_ included). Gives
  // false to end the parse before it.
  virtual bool data_block(std::string_view name, long line) = 0;
  // A tag and its value outside a loop.
  virtual void item(std::string_view tag, const ValueView& value, long line) = 0;
  // The items outside loops that follow each other end: a loop, a save
  // frame, a data block or the end of the input comes next.
  virtual void items_end() = 0;
  // The tags of a loop; gives true when its rows are wanted.
  virtual bool loop_start(const std::vector<std::string>& tags, long line) = 0;
  // A row of a wanted loop, one value per tag. Gives false to stop the
  // parse before the row, which the next parse hands over again.
  virtual bool loop_row(const ValueView* values, long line) = 0;

 protected:
  ~CifHandler() = default;
};

// The parser of one stream, read in large blocks: memory grows with the
// longest token or row, not with the input.
class CifParser {
 public:
  CifParser();
  ~CifParser();
  CifParser(const CifParser&) = delete;
  CifParser& operator=(const CifParser&) = delete;

  // Starts on stream; preload holds what was already taken from it, which
  // is parsed first, from line first_line on.
  void start(FILE* stream, const std::string& preload, long first_line = 1);
  // Gives the buffers back.
  void release();
  // Parses on, reporting to handler, up to the end of the input, a data
  // block the handler refuses or a row it refuses. True in the last case
  // only: the input goes on. Bad syntax ends the process (cif_error).
  bool parse(CifHandler& handler);
  // Parses the rest of the input with handler, as parse does up to its
  // end or a data block the handler refuses (rows it refuses are passed
  // over), and then stands again where it stood: what was read meanwhile
  // is read again, from the stream set back where it can seek, else from a
  // temporary file that kept it. Once per start. A temporary file that
  // cannot be had or written is fatal.
  void parse_ahead(CifHandler& handler);

 private:
  class Tokens;
  struct Token;
  struct State;
  std::unique_ptr<Tokens> tokens_;
  std::unique_ptr<State> state_;

  Token next();
  void push_back(const Token& t);
  ValueView value_of(const Token& t) const;
  void skip_save_frame(const Token& frame);
  void start_loop(CifHandler& handler, long line);
  bool read_rows(CifHandler& handler);
  void read_item(CifHandler& handler, const Token& tag);
};

}  // namespace quillax
