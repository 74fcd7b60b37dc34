// The syntax of CIF: tokens read from a stream in large blocks, and the
// parser that reports blocks, items and loops to a handler.
#include "structure/internal/cif_syntax.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/utils.hpp"
#include "structure/compressed_input.hpp"

namespace quillax {

namespace {

// Values shown in a report are cut to this many characters.
constexpr std::size_t SHOWN_VALUE = 40;

enum class TokenKind : unsigned char { END, DATA, LOOP, SAVE, GLOBAL, STOP, TAG, VALUE };
enum class ValueKind : unsigned char { PLAIN, QUOTED, TEXT, UNKNOWN, INAPPLICABLE };

struct SpaceTable {
  bool space[256] = {};
  constexpr SpaceTable() {
    space[static_cast<unsigned char>(' ')] = true;
    space[static_cast<unsigned char>('\t')] = true;
    space[static_cast<unsigned char>('\n')] = true;
    space[static_cast<unsigned char>('\r')] = true;
  }
};
constexpr SpaceTable SPACES;

// The stream of the parse under way: a fault of its decompression is
// reported before any fault of the text it gave.
FILE* parsed_stream = nullptr;

// The temporary folder: $TMPDIR when set, else /tmp.
std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// The fatal report of a temporary file for input read ahead that could not
// be made or written (errno tells why).
[[noreturn]] void keeping_failed() {
  const int error = errno;
  const std::string datum = temp_folder() + ": " + std::strerror(error);
  serious_error(REPORT_TEXT, "Failed to keep mmCIF input read ahead for its _entity table", datum.c_str());
}

// The descriptor of a new file in the temporary folder, gone from the
// folder at once.
int unnamed_temp_file() {
  std::string name = temp_folder() + "/quillax-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) keeping_failed();
  unlink(name.c_str());
  return fd;
}

}  // namespace

void cif_error(const char* what, long line, std::string_view detail) {
  // Text after a decompression fault is no text of the file: the fault
  // wins, even when it lies further on than the bad text.
  if (FILE* s = parsed_stream; s != nullptr && is_decompressing(s) && !decompress_rest(s))
    check_decompression(s);
  std::string datum = "line " + std::to_string(line);
  if (!detail.empty()) {
    datum += ": ";
    if (detail.size() > SHOWN_VALUE) {
      datum.append(detail.substr(0, SHOWN_VALUE));
      datum += "...";
    } else {
      datum.append(detail);
    }
  }
  serious_error(REPORT_TEXT, what, datum.c_str());
}


// Case-insensitive comparison of a text with a lower-case word.
bool equals_word(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower_case(text[i]) != word[i]) return false;
  return true;
}
bool starts_with_word(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && equals_word(text.substr(0, word.size()), word);
}

struct CifParser::Token {
  TokenKind kind = TokenKind::END;
  ValueKind value = ValueKind::PLAIN;
  std::uint64_t at = 0;  // stream position of the token's text
  std::size_t size = 0;
  long line = 0;
};

// The tokens of a CIF stream, read in large blocks. Positions are counted
// from the start of the input; the text of a token stays in the buffer until
// the next token is asked for, unless keep_from holds it longer.
class CifParser::Tokens {
 public:
  static constexpr std::uint64_t NO_KEEP = UINT64_MAX;

  Tokens() = default;
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;
  ~Tokens() { close_kept(); }

  void start(FILE* stream, const std::string& preload, long first_line) {
    close_kept();
    stream_ = stream;
    std::size_t room = BLOCK;
    while (room < 2 * preload.size()) room *= 2;
    buffer_.reset(new char[room]);
    room_ = room;
    if (!preload.empty()) std::memcpy(buffer_.get(), preload.data(), preload.size());
    size_ = preload.size();
    pos_ = 0;
    base_ = 0;
    eof_ = false;
    line_ = first_line;
    line_start_ = true;
    keep_ = NO_KEEP;
  }
  void release() {
    close_kept();
    buffer_.reset();
    room_ = size_ = pos_ = 0;
    if (parsed_stream == stream_) parsed_stream = nullptr;
    stream_ = nullptr;
  }
  FILE* stream() const { return stream_; }

  const char* text(const Token& t) const { return buffer_.get() + (t.at - base_); }
  std::string_view view(const Token& t) const { return {text(t), t.size}; }
  void keep_from(std::uint64_t at) { keep_ = at; }
  long line() const { return line_; }

  // Reading ahead: saved gets the state to come back to, and what is read
  // from here on is read again after come_back (the stream is set back, or
  // what it gave is kept in a temporary file when it cannot seek). The
  // file is kept by its descriptor: no stream of the reader's own stays
  // open between two reads.
  void read_ahead(Tokens& saved) {
    saved.buffer_.reset(new (std::nothrow) char[room_]);
    if (saved.buffer_ == nullptr) out_of_memory(room_);
    std::memcpy(saved.buffer_.get(), buffer_.get(), size_);
    saved.copy_position(*this);
    const int saved_errno = errno;
    const long at = std::ftell(stream_);
    if (at >= 0 && std::fseek(stream_, at, SEEK_SET) == 0) {
      mark_ = at;
    } else {
      spill_ = unnamed_temp_file();
    }
    errno = saved_errno;
  }

  // Back where read_ahead stood.
  void come_back(Tokens& saved) {
    buffer_ = std::move(saved.buffer_);
    copy_position(saved);
    if (spill_ >= 0) {
      replay_ = spill_;
      spill_ = -1;
      if (::lseek(replay_, 0, SEEK_SET) != 0) keeping_failed();
    } else if (std::fseek(stream_, mark_, SEEK_SET) != 0) {
      serious_error(REPORT_TEXT, "Failed to read mmCIF input again after its _entity table",
                    std::strerror(errno));
    }
    mark_ = -1;
  }

  Token next() {
    for (;;) {
      for (;;) {
        if (pos_ == size_) {
          if (!fill(pos_)) return Token{TokenKind::END, ValueKind::PLAIN, position(pos_), 0, line_};
          continue;
        }
        const char c = buffer_[pos_];
        if (c == '\n') {
          ++line_;
          line_start_ = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
          line_start_ = false;
        } else {
          break;
        }
        ++pos_;
      }
      const char c = buffer_[pos_];
      const bool at_line_start = line_start_;
      line_start_ = false;
      if (c == '#') {
        skip_comment();
        continue;
      }
      if (c == ';' && at_line_start) return text_field();
      if (c == '\'' || c == '"') return quoted(c);
      return bare();
    }
  }

 private:
  static constexpr std::size_t BLOCK = std::size_t{1} << 20;

  std::uint64_t position(std::size_t index) const { return base_ + index; }

  // Drops what lies before hold (an index) and before the kept position,
  // then reads more. Indices held by the caller move down by dropped_.
  // False when nothing more could be read.
  bool fill(std::size_t hold) {
    std::size_t keep = hold;
    if (keep_ != NO_KEEP && keep_ >= base_ && keep_ - base_ < keep)
      keep = static_cast<std::size_t>(keep_ - base_);
    dropped_ = keep;
    if (keep > 0) {
      std::memmove(buffer_.get(), buffer_.get() + keep, size_ - keep);
      size_ -= keep;
      pos_ -= keep;
      base_ += keep;
    }
    if (eof_) return false;
    if (size_ == room_) {
      if (room_ > SIZE_MAX / 4) out_of_memory(room_);
      std::unique_ptr<char[]> bigger(new (std::nothrow) char[room_ * 2]);
      if (bigger == nullptr) out_of_memory(room_ * 2);
      std::memcpy(bigger.get(), buffer_.get(), size_);
      buffer_ = std::move(bigger);
      room_ *= 2;
    }
    std::size_t n = 0;
    // What an earlier look-ahead kept comes first.
    while (replay_ >= 0 && n == 0) {
      const ssize_t got = ::read(replay_, buffer_.get() + size_, room_ - size_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) keeping_failed();
      n = static_cast<std::size_t>(got);
      if (n == 0) {
        ::close(replay_);
        replay_ = -1;
      }
    }
    if (n == 0) n = std::fread(buffer_.get() + size_, 1, room_ - size_, stream_);
    if (n == 0) {
      // A compressed input cut short or corrupt is reported as such, not as
      // the CIF that ends early.
      check_decompression(stream_);
      eof_ = true;
      return false;
    }
    if (spill_ >= 0) keep_read(buffer_.get() + size_, n);
    size_ += n;
    return true;
  }

  // The position of the other's tokens (not its buffer nor its stream).
  void copy_position(const Tokens& o) {
    room_ = o.room_;
    size_ = o.size_;
    pos_ = o.pos_;
    base_ = o.base_;
    dropped_ = o.dropped_;
    eof_ = o.eof_;
    line_ = o.line_;
    line_start_ = o.line_start_;
    keep_ = o.keep_;
  }

  // Writes what was read into the file of the look-ahead.
  void keep_read(const char* text, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(spill_, text, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) keeping_failed();
      text += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  void close_kept() {
    for (int* kept : {&spill_, &replay_}) {
      if (*kept >= 0) ::close(*kept);
      *kept = -1;
    }
    mark_ = -1;
  }

  void skip_comment() {
    for (;;) {
      const void* end = std::memchr(buffer_.get() + pos_, '\n', size_ - pos_);
      if (end != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char*>(end) - buffer_.get());
        return;
      }
      pos_ = size_;
      if (!fill(pos_)) return;
    }
  }

  Token bare() {
    std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    for (;;) {
      const char* b = buffer_.get();
      while (i < size_ && !SPACES.space[static_cast<unsigned char>(b[i])]) ++i;
      if (i < size_) break;
      const bool more = fill(start);
      start -= dropped_;
      i -= dropped_;
      if (!more) break;
    }
    pos_ = i;
    Token t{TokenKind::VALUE, ValueKind::PLAIN, position(start), i - start, line_};
    const std::string_view s(buffer_.get() + start, i - start);
    if (s[0] == '_') {
      t.kind = TokenKind::TAG;
    } else if (s.size() == 1 && s[0] == '.') {
      t.value = ValueKind::INAPPLICABLE;
    } else if (s.size() == 1 && s[0] == '?') {
      t.value = ValueKind::UNKNOWN;
    } else if (s.size() >= 5 && s[4] == '_') {
      if (starts_with_word(s, "data_")) t.kind = TokenKind::DATA;
      else if (equals_word(s, "loop_")) t.kind = TokenKind::LOOP;
      else if (starts_with_word(s, "save_")) t.kind = TokenKind::SAVE;
      else if (equals_word(s, "stop_")) t.kind = TokenKind::STOP;
    } else if (equals_word(s, "global_")) {
      t.kind = TokenKind::GLOBAL;
    }
    return t;
  }

  // A value in quotes: it ends at the first quote of its kind that is
  // followed by white space or the end of the input, on the same line.
  Token quoted(char quote) {
    std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    const long line = line_;
    for (;;) {
      const char* b = buffer_.get();
      while (i < size_ && b[i] != quote && b[i] != '\n') ++i;
      if (i < size_ && b[i] == '\n') cif_error("mmCIF quoted value left open", line);
      if (i < size_ && i + 1 < size_) {
        if (SPACES.space[static_cast<unsigned char>(b[i + 1])]) break;
        ++i;
        continue;
      }
      if (i + 1 == size_ && eof_) break;  // the closing quote ends the input
      const bool more = fill(start);
      start -= dropped_;
      i -= dropped_;
      if (!more && i >= size_) cif_error("mmCIF quoted value left open", line);
    }
    pos_ = i + 1;
    return Token{TokenKind::VALUE, ValueKind::QUOTED, position(start + 1), i - start - 1, line};
  }

  // A text field: from a semicolon at the start of a line to the next line
  // that begins with a semicolon. Its value leaves out both and the line
  // end before the closing one.
  Token text_field() {
    std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    const long line = line_;
    for (;;) {
      const char* b = buffer_.get();
      const void* found = std::memchr(b + i, '\n', size_ - i);
      if (found == nullptr || static_cast<const char*>(found) + 1 == b + size_) {
        if (found != nullptr) i = static_cast<std::size_t>(static_cast<const char*>(found) - b);
        else i = size_;
        const bool more = fill(start);
        start -= dropped_;
        i -= dropped_;
        if (!more) cif_error("mmCIF text field never closed", line);
        continue;
      }
      const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(found) - b);
      ++line_;
      if (b[k + 1] == ';') {
        std::size_t end = k;
        if (end > start + 1 && b[end - 1] == '\r') --end;
        pos_ = k + 2;
        return Token{TokenKind::VALUE, ValueKind::TEXT, position(start + 1), end - start - 1, line};
      }
      i = k + 1;
    }
  }

  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  std::size_t room_ = 0;
  std::size_t size_ = 0;     // bytes held
  std::size_t pos_ = 0;      // where the next token is looked for
  std::uint64_t base_ = 0;   // position of the buffer's first byte
  std::size_t dropped_ = 0;  // bytes dropped by the last fill
  bool eof_ = false;
  long line_ = 1;
  bool line_start_ = true;
  std::uint64_t keep_ = NO_KEEP;
  // While reading ahead: where the stream is set back to, or the file that
  // keeps what it gave; after it, what is read before the stream.
  long mark_ = -1;
  int spill_ = -1;
  int replay_ = -1;
};

struct CifParser::State {
  bool pushed = false;
  Token pushed_token;
  bool block = false;  // a data_ block began
  bool done = false;
  // The loop whose rows are being read.
  bool in_loop = false;
  bool loop_wanted = false;
  bool row_pending = false;  // its last row was refused
  std::vector<Token> row;
  std::vector<ValueView> values;
};

CifParser::CifParser() : tokens_(std::make_unique<Tokens>()), state_(std::make_unique<State>()) {}

CifParser::~CifParser() = default;

void CifParser::start(FILE* stream, const std::string& preload, long first_line) {
  tokens_->start(stream, preload, first_line);
  *state_ = State{};
}

void CifParser::release() {
  tokens_->release();
  *state_ = State{};
}

CifParser::Token CifParser::next() {
  if (state_->pushed) {
    state_->pushed = false;
    return state_->pushed_token;
  }
  return tokens_->next();
}

void CifParser::push_back(const Token& t) {
  state_->pushed_token = t;
  state_->pushed = true;
}

ValueView CifParser::value_of(const Token& t) const {
  ValueView v;
  v.text = tokens_->text(t);
  v.size = t.size;
  v.present = t.value != ValueKind::UNKNOWN && t.value != ValueKind::INAPPLICABLE;
  return v;
}

bool CifParser::parse(CifHandler& handler) {
  State& st = *state_;
  if (st.done) return false;
  parsed_stream = tokens_->stream();
  if (st.in_loop && read_rows(handler)) return true;
  for (;;) {
    const Token t = next();
    switch (t.kind) {
      case TokenKind::END:
        handler.items_end();
        st.done = true;
        return false;
      case TokenKind::DATA:
        if (st.block) handler.items_end();
        if (!handler.data_block(tokens_->view(t), t.line)) {
          st.done = true;
          return false;
        }
        st.block = true;
        continue;
      default:
        break;
    }
    if (!st.block) cif_error("mmCIF input does not begin with a data_ block", t.line);
    switch (t.kind) {
      case TokenKind::SAVE:
        // A bare save_ closes a frame; none is open here.
        if (t.size == 5) cif_error("mmCIF save_ closes no save frame", t.line);
        handler.items_end();
        skip_save_frame(t);
        continue;
      case TokenKind::GLOBAL:
      case TokenKind::STOP:
        cif_error("mmCIF reserved word not allowed here", t.line, tokens_->view(t));
      case TokenKind::LOOP:
        handler.items_end();
        start_loop(handler, t.line);
        if (read_rows(handler)) return true;
        continue;
      case TokenKind::TAG:
        read_item(handler, t);
        continue;
      case TokenKind::VALUE:
        cif_error("mmCIF value without a tag", t.line, tokens_->view(t));
      default:
        continue;
    }
  }
}

void CifParser::parse_ahead(CifHandler& handler) {
  Tokens saved;
  tokens_->read_ahead(saved);
  const State state = *state_;
  // The rest of the loop under way is not the handler's, nor is a row it
  // refused kept in the buffer: the copy holds it.
  state_->loop_wanted = false;
  tokens_->keep_from(Tokens::NO_KEEP);
  while (parse(handler)) {
  }
  tokens_->come_back(saved);
  *state_ = state;
}

void CifParser::skip_save_frame(const Token& frame) {
  const std::string name(tokens_->view(frame));
  for (;;) {
    const Token t = next();
    if (t.kind == TokenKind::SAVE && t.size == 5) return;
    // A frame ends before the next block and the end of the input, or not
    // at all.
    if (t.kind == TokenKind::END || t.kind == TokenKind::DATA || t.kind == TokenKind::SAVE)
      cif_error("mmCIF save frame never closed", frame.line, name);
  }
}

void CifParser::read_item(CifHandler& handler, const Token& tag) {
  // The tag's text stays in the buffer while its value is read.
  tokens_->keep_from(tag.at);
  const Token v = next();
  if (v.kind != TokenKind::VALUE)
    cif_error("mmCIF tag without a value", tag.line, std::string(tokens_->view(tag)));
  handler.item(tokens_->view(tag), value_of(v), tag.line);
  tokens_->keep_from(Tokens::NO_KEEP);
}

void CifParser::start_loop(CifHandler& handler, long line) {
  State& st = *state_;
  std::vector<std::string> tags;
  for (;;) {
    const Token t = next();
    if (t.kind != TokenKind::TAG) {
      push_back(t);
      break;
    }
    tags.emplace_back(tokens_->view(t));
  }
  if (tags.empty()) cif_error("mmCIF loop_ without tags", line);
  st.loop_wanted = handler.loop_start(tags, line);
  st.in_loop = true;
  st.row_pending = false;
  st.row.assign(tags.size(), Token{});
  st.values.assign(tags.size(), ValueView{});
}

// The rows of the loop under way; true when the handler refused a row.
bool CifParser::read_rows(CifHandler& handler) {
  State& st = *state_;
  const std::size_t n = st.row.size();
  for (;;) {
    if (!st.row_pending) {
      Token t = next();
      if (t.kind != TokenKind::VALUE) {
        push_back(t);
        st.in_loop = false;
        return false;
      }
      // The row's text stays in the buffer until the handler has it.
      if (st.loop_wanted) tokens_->keep_from(t.at);
      st.row[0] = t;
      for (std::size_t i = 1; i < n; ++i) {
        t = next();
        if (t.kind != TokenKind::VALUE) cif_error("mmCIF loop ends in the middle of a row", st.row[0].line);
        st.row[i] = t;
      }
    }
    st.row_pending = false;
    if (!st.loop_wanted) continue;
    for (std::size_t i = 0; i < n; ++i) st.values[i] = value_of(st.row[i]);
    if (!handler.loop_row(st.values.data(), st.row[0].line)) {
      st.row_pending = true;
      return true;
    }
    tokens_->keep_from(Tokens::NO_KEEP);
  }
}

}  // namespace quillax
