// Tokenizer lines with field and record separators, the section filters,
// key lookups, string tables and the small text helpers.
//
// Input: one option byte, then up to four lines that set the run up, then
// the text that is tokenized.
//   bit 0 debug listings, bit 1 a line of record separators follows, bit 2 a
//   line of field separators follows, bits 3-5 the filter number (twice
//   their value: 0 to 14, so that numbers outside 0 to 9 are tried too),
//   bit 6 the text is read from a file opened by InitTokens, bit 7 also read
//   with fgets_WithDelim into a small buffer.
//   Then (separator lines first, when their bits are set) the on marker and
//   the off marker, each ended by a newline.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/HandleOptions.hpp"
#include "fuzz/harness.hpp"
#include "text/myawk.hpp"

namespace quillax::fuzz::tokenizer {

constexpr const char* NAME = "tokenizer";
// Lines listed in full at most (the listings are long for long inputs).
constexpr int LISTED_LINES = 64;

inline LineTokenizer* record() {
  static auto* d = new LineTokenizer();
  return d;
}

inline void init() {
  warm_standard_streams();
  null_sink();
  scratch_dir();
  record();
  // The tables of the numbered filters are made at their first call and
  // kept; made here, before any input.
  TrueBetweenP(0, 0, 0);
  InclusiveTrueBetweenP(0, 0, 0);
}

inline StringTableEntry* table = nullptr;

inline void reset() {
  FreeStringTable(table);
  table = nullptr;
  std::memset(record(), 0, sizeof(LineTokenizer));
}

// Takes the next line (without its newline) off the front of the input.
inline std::string take_line(const std::uint8_t*& data, std::size_t& size) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
  std::size_t n = end != nullptr ? static_cast<std::size_t>(end - data) : size;
  std::string line(reinterpret_cast<const char*>(data), n);
  std::size_t used = end != nullptr ? n + 1 : n;
  data += used;
  size -= used;
  return std::string(line.c_str());  // a C text ends at a NUL
}

inline void run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const int o = data[0];
  ++data;
  --size;
  const std::string record_separators = (o & 2) ? take_line(data, size) : std::string();
  const std::string separators = (o & 4) ? take_line(data, size) : std::string();
  const std::string on = take_line(data, size);
  const std::string off = take_line(data, size);
  const int filter = ((o >> 3) & 7) * 2;

  LineTokenizer* d = record();
  d->debug = o & 1;
  Stream in;
  std::string path;
  if (o & 64) {
    path = scratch_file("text", data, size);
    InitTokens(d, path.c_str());
    in.reset(d->stream);
  } else {
    in = memory_stream(data, size);
    d->stream = in.get();
    InitLexer(d);
  }
  if (!in) return;
  if (o & 4) d->separators = separators.c_str();
  if (o & 2) d->record_separators = record_separators.c_str();

  while (char** fields = TokenizeLine(d)) {
    if (d->NF < 0 || d->NF > MAX_FIELDS) broken(NAME, "bad field count");
    if (fields[d->NF + 1] != nullptr) broken(NAME, "field list not closed");
    if (d->values[0] != d->NF + 1) broken(NAME, "values[0] is not NF + 1");
    for (int i = 1; i <= d->NF; ++i)
      if (fields[i] == nullptr || fields[i][0] == '\0') broken(NAME, "empty field");
    OnBetwStrgs2(d, on.c_str(), off.c_str(), filter);
    InclusiveOnBetwStrgs(d, on.c_str(), off.c_str(), filter);
    OnBetwStrgs(d, on.c_str(), nullptr);
    InclusiveOnAfterStrg(d, on.c_str());
    const int a = StrEq(fields[1], on.c_str());
    const int b = StrEq(fields[1], off.c_str());
    TrueBetweenP(a, b, filter * 8 - 8);
    InclusiveTrueBetweenP(a, b, filter * 8 - 8);
    int state = (o & 1) ? FILTER_TRACE : 0;
    OnBetwP(a, b, &state);
    InclusiveOnBetwP(a, b, &state);
    if (d->NF >= 1) {
      IndexOfString(fields[1], &table);
      StreqWithSpaces(fields[0], fields[1]);
    }
    char* converted = ConvertUnixControlChar(fields[0]);
    std::free(converted);
    if (d->line_count <= LISTED_LINES) {
      PrintTokens(fields, null_sink());
      PrintTokens2(d, null_sink());
    }
  }

  // Key lookups start again from the first line, each time.
  const char* value = StringAfterKeyInDB(d, on.c_str(), "none");
  if (value != nullptr && std::strcmp(value, "none") != 0) std::free(const_cast<char*>(value));
  DoubleAfterKeyInDB(d, off.c_str(), 1.5);
  TokenizeFile([](char**, double*, LineTokenizer*) {}, d);

  Stream section(NarrowFileBetwStrgs(in.get(), on.c_str(), off.c_str()));
  if (section) {
    std::rewind(section.get());
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, section.get()) != nullptr) {
    }
  }

  if (o & 128) {
    std::rewind(in.get());
    char small[7];
    const int sizes[] = {0, 1, 2, 7};
    for (std::size_t k = 0; k < 4 * size + 8; ++k) {
      const int n = sizes[k % 4];
      if (fgets_WithDelim(small, n, in.get(), record_separators.c_str()) == nullptr && n >= 2) break;
    }
  }

  if (o & 64) {
    // Key files named by path: opened by the lookup itself, or missing.
    auto named = std::make_unique<LineTokenizer>();
    named->filename = path.c_str();
    const char* found = StringAfterKeyInDB(named.get(), off.c_str(), "none");
    if (found != nullptr && std::strcmp(found, "none") != 0) std::free(const_cast<char*>(found));
    Stream opened(named->stream);
    const std::string missing = path + ".missing";
    auto absent = std::make_unique<LineTokenizer>();
    absent->filename = missing.c_str();
    DoubleAfterKeyInDB(absent.get(), on.c_str(), 2.5);
  }

  LastIndexOfString(table);
  StringOfIndex(0, &table);
  StringOfIndex(-1, &table);
  InSymbolTableP(on.c_str(), table);
  SymbolTableIndexNoAdd(off.c_str(), table);
  IndexOfString(nullptr, &table);
  if (LastIndexOfString(table) < 64) PrintIndexedStrings(table);
  StreqWithSpaces(on.c_str(), off.c_str());
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::tokenizer
