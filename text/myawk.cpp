/*
 * Splits a text stream into lines and fields, numbers distinct strings in linked lists, and passes
 * the lines that lie between two markers. A LineTokenizer carries the reading state: set-up gives
 * it a stream, then TokenizeLine refills its line buffer, cuts a copy into fields and converts
 * them to doubles, so results last only until the next call. The section filters share one small
 * state machine and differ in where its progress is kept: in the record, in a caller's int or in
 * process-wide tables. NarrowFileBetwStrgs combines reading and filtering into a copy from one
 * stream to another.
 */
#include "text/myawk.hpp"

#include <sys/types.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/messages.hpp"
#include "common/utils.hpp"

namespace quillax {

namespace {

constexpr const char* SOURCE = "myawk";
constexpr const char* DEFAULT_SEPARATORS = " \t\n";

void debug_line(int line, const char* text) {
  std::fprintf(message_stream(), "%s [%d]: %s\n", SOURCE, line, text);
}

// True for a byte of the set; the terminating NUL never belongs to a set.
bool in_set(int c, const char* set) {
  return c != '\0' && set != nullptr && std::strchr(set, c) != nullptr;
}

// Clears everything that both set-ups reset.
void reset_reading_state(LineTokenizer* d) {
  // Stream, filename, debug and record_separators are left alone. Filter flags lose their trace
  // bit here too, and custom separators are replaced, so callers set both after the set-up.
  std::memset(d->filter_flags, 0, sizeof d->filter_flags);
  d->separators = DEFAULT_SEPARATORS;
  d->line_count = 0;
  d->NF = 0;
  std::memset(d->values, 0, sizeof d->values);
  std::memset(d->fields, 0, sizeof d->fields);
  std::memset(d->work_copy, 0, sizeof d->work_copy);
  std::memset(d->line, 0, sizeof d->line);
}

// Debug lines for field slot `slot` (the closing slot included).
void note_slot(int slot) {
  // Both reports are independent of the debug field. The closing slot counts as well: a line of
  // 999 fields reports once, for slot 1000, and the second report first appears at 2047 fields,
  // whose closing slot is 2048.
  if (slot >= 1000) debug_line(354, "(d->NF >= 1000)");
  if (slot >= MAXTOK) debug_line(357, "(d->NF >= MAXTOK)");
}

}  // namespace

char* SaveString(const char* text) {
  if (text == nullptr) return nullptr;
  return new_string(text);
}

int StrEq(const char* a, const char* b) {
  // Two null pointers count as equal, so this test has to precede the null check; after both,
  // strcmp gets two real strings.
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Line tokenizer

LineTokenizer* InitTokens(LineTokenizer* d, const char* path) {
  if (d == nullptr) return nullptr;
  // Set even if the open below fails, so TokenizeLine then finds no stream and returns null
  // instead of running InitLexer by itself.
  d->initialised = 1;
  if (d->debug) debug_line(58, "Begin InitTokens()");
  if (path == nullptr || std::strcmp(path, "-") == 0) {
    d->stream = stdin;
    if (d->debug) std::fprintf(message_stream(), "InitTokens: opened stdin\n");
  } else {
    d->filename = path;
    d->stream = std::fopen(path, "r");
    if (d->stream == nullptr) {
      debug_line(70, "InitTokens can not open file");
      std::fprintf(message_stream(), "%s [%d]: %s = %s\n", SOURCE, 71, "d->filename", path);
    } else if (d->debug) {
      std::fprintf(message_stream(), "InitTokens: opened file %s\n", path);
    }
  }
  // Unlike InitLexer, this set-up keeps record_separators, so a set chosen beforehand stays in
  // force.
  reset_reading_state(d);
  return d;
}

int InitLexer(LineTokenizer* d) {
  if (d == nullptr) return 0;
  d->initialised = 1;
  if (d->debug) std::fprintf(message_stream(), "InitLexer: BEGINS\n");
  if (d->stream != nullptr) {
    // A stream already in the record wins over filename, and reading restarts at its beginning,
    // which allows a second pass over the same file.
    std::rewind(d->stream);
    if (d->debug) std::fprintf(message_stream(), "InitLexer: rewound file\n");
  } else if (d->filename == nullptr || d->filename[0] == '-') {
    d->stream = stdin;
    if (d->debug) std::fprintf(message_stream(), "InitLexer: opened stdin\n");
  } else {
    d->stream = std::fopen(d->filename, "r");
    if (d->stream == nullptr) {
      std::fprintf(message_stream(), "InitLexer: Cannot open file %s\n", d->filename);
      return 0;
    }
    if (d->debug) std::fprintf(message_stream(), "InitLexer: opened file %s\n", d->filename);
  }
  reset_reading_state(d);
  // Lines end at a newline again after this set-up; a caller wanting other record ends assigns
  // them after InitLexer.
  d->record_separators = nullptr;
  if (d->debug) std::fprintf(message_stream(), "InitLexer: ENDS\n");
  return 1;
}

char** TokenizeLine(LineTokenizer* d) {
  if (d == nullptr) return nullptr;
  // A fresh record is set up on first use, which resets both separator sets. Choosing custom ones
  // therefore requires an explicit set-up call first.
  if (!d->initialised) InitLexer(d);
  if (d->stream == nullptr) return nullptr;

  // The last byte of `line` is never overwritten by a read of at most
  // TOKEN_LINE_SIZE - 1 characters, so the buffer always holds a terminator.
  d->line[TOKEN_LINE_SIZE - 1] = '\0';
  // A line longer than the buffer comes back as successive pieces of at most 8191 characters, and
  // each piece counts as a line.
  char* got = d->record_separators == nullptr
                  ? std::fgets(d->line, TOKEN_LINE_SIZE, d->stream)
                  : fgets_WithDelim(d->line, TOKEN_LINE_SIZE, d->stream, d->record_separators);
  d->NF = 0;
  if (got == nullptr) {
    if (d->debug) debug_line(344, "eof == NULL");
    return nullptr;
  }

  d->fields[0] = d->line;
  std::size_t length = std::strlen(d->line);
  // The length can be zero when the input holds a NUL byte at the start of a line; the test keeps
  // the index below from wrapping.
  if (length > 0) {
    char last = d->line[length - 1];
    if (last == '\n' || in_set(static_cast<unsigned char>(last), d->record_separators))
      d->line[length - 1] = '\0';
  }

  // Copied after the line end is stripped, so the last field does not carry it. Cutting happens in
  // the copy only, which keeps fields[0] whole while the other fields point into work_copy.
  std::memcpy(d->work_copy, d->line, std::strlen(d->line) + 1);

  // Rebuilt for each line, so a callback may change separators between lines. With a null set
  // nothing separates, and a non-empty line is a single field.
  bool separator[256] = {};
  if (d->separators != nullptr)
    for (const char* s = d->separators; *s != '\0'; ++s)
      separator[static_cast<unsigned char>(*s)] = true;

  // Fields beyond MAX_FIELDS have no slot: they are counted (and reported
  // through the slot debug lines) but not stored; field 0 keeps the whole line.
  char* p = d->work_copy;
  int found = 0;
  for (;;) {
    while (*p != '\0' && separator[static_cast<unsigned char>(*p)]) ++p;
    if (*p == '\0') break;
    char* start = p;
    while (*p != '\0' && !separator[static_cast<unsigned char>(*p)]) ++p;
    // Steps past the separator just overwritten. At the end of the text p must stay on the
    // terminator, or the next round would read beyond it.
    if (*p != '\0') *p++ = '\0';
    if (found < MAX_FIELDS) d->fields[found + 1] = start;
    ++found;
    note_slot(found);
  }
  note_slot(found + 1);
  int stored = found < MAX_FIELDS ? found : MAX_FIELDS;
  // At most slot 2047, the last one. ToksToDoubles stops at this null, so it has to be in place
  // before the call. For " a 7" the fields are "a" and "7", fields[3] is null, and values becomes
  // 3, 0, 7, 0 with NF 2.
  d->fields[stored + 1] = nullptr;

  ToksToDoubles(d->fields, d->values);
  d->NF = stored;
  if (d->line_count < INT_MAX) ++d->line_count;  // saturates on endless input
  if (d->debug) PrintTokens2(d, message_stream());
  return d->fields;
}

int TokenizeFile(TokenizeCallback callback, LineTokenizer* d) {
  if (d == nullptr) return 0;
  if (d->debug) debug_line(378, "Beginning TokenizeStdin");
  while (char** fields = TokenizeLine(d))
    if (callback != nullptr) callback(fields, d->values, d);
  // Counts from the set-up, so lines read by earlier TokenizeLine calls are included.
  return d->line_count;
}

char* fgets_WithDelim(char* buffer, int size, FILE* stream, const char* set) {
  if (buffer == nullptr || stream == nullptr || size < 2) return nullptr;
  int stored = 0;
  while (stored < size - 1) {
    int c = std::getc(stream);
    if (c == EOF) break;
    buffer[stored++] = static_cast<char>(c);
    // The matching character is stored before the stop: with the set ";" the input "a;b" gives
    // "a;", then "b", then null. TokenizeLine strips it afterwards.
    if (in_set(c, set)) break;
  }
  buffer[stored] = '\0';
  return stored == 0 ? nullptr : buffer;
}

double* ToksToDoubles(const char* const* fields, double* values) {
  if (fields == nullptr || values == nullptr) return nullptr;
  int i = 1;
  // strtod takes the longest numeric start, so "12abc" gives 12 and "abc" gives 0. Slot 0, the
  // whole line, is not converted. The values array needs room for the closing slot too.
  for (; fields[i] != nullptr; ++i) values[i] = std::strtod(fields[i], nullptr);
  values[0] = i;
  values[i] = 0.0;
  return values;
}

char* ConvertUnixControlChar(const char* text) {
  if (text == nullptr) return nullptr;
  // Built without a length limit: the result is never longer than the text.
  std::string converted;
  converted.reserve(std::strlen(text));
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '\\' && p[1] == 'n') {
      converted += '\n';
      // Skips the letter; the loop's own increment passes the backslash. Any other backslash is
      // copied as it stands, and reading p[1] is valid because it is at worst the terminator.
      ++p;
    } else if (p[0] == '\\' && p[1] == 't') {
      converted += '\t';
      ++p;
    } else {
      converted += *p;
    }
  }
  std::fprintf(message_stream(), "%s [%d] (ConvertUnixControlChar): %s --> %s\n", SOURCE, 161, text,
               converted.c_str());
  return SaveString(converted.c_str());
}

namespace {

// First word of the text as [begin, end); empty for none or a text without one.
void first_word(const char* text, const char** begin, const char** end) {
  if (text == nullptr) text = "";
  while (is_white_space(*text)) ++text;
  const char* stop = text;
  while (*stop != '\0' && !is_white_space(*stop)) ++stop;
  *begin = text;
  *end = stop;
}

}  // namespace

int StreqWithSpaces(const char* a, const char* b) {
  // Words are compared whole, whatever their length.
  const char *a_begin, *a_end, *b_begin, *b_end;
  first_word(a, &a_begin, &a_end);
  first_word(b, &b_begin, &b_end);
  std::size_t n = static_cast<std::size_t>(a_end - a_begin);
  // Equal lengths are required first, so "foo" does not match "foobar", while " foo bar" and "foo"
  // both give a three-byte word and match.
  if (n != static_cast<std::size_t>(b_end - b_begin)) return 0;
  return std::memcmp(a_begin, b_begin, n) == 0 ? 1 : 0;
}

void PrintTokens(const char* const* fields, FILE* stream) {
  if (fields == nullptr) return;
  for (int i = 0; fields[i] != nullptr; ++i) std::fprintf(stream, "[ %d ]: %s\n", i, fields[i]);
  std::fprintf(stream, "\n\n");
}

void PrintTokens2(const LineTokenizer* d, FILE* stream) {
  for (int i = 0; i < MAXTOK && d->fields[i] != nullptr; ++i)
    std::fprintf(stream, "[ %5d ][ %3d ]: %s\n", d->line_count, i, d->fields[i]);
  std::fprintf(stream, "\n");
}

// ---------------------------------------------------------------------------
// String tables

namespace {

StringTableEntry* new_entry(const char* text, int index) {
  auto* e = static_cast<StringTableEntry*>(malloc_and_zero(sizeof(StringTableEntry)));
  if (e == nullptr) return nullptr;
  // The entry owns its copy, so the caller's text may change or go away afterwards.
  e->text = SaveString(text);
  e->index = index;
  e->next = nullptr;
  return e;
}

}  // namespace

int IndexOfString(const char* text, StringTableEntry** table) {
  if (text == nullptr) {
    debug_line(225, "s == NULL");
    return 0;
  }
  if (table == nullptr) return -1;
  if (*table == nullptr) {
    *table = new_entry(text, 0);
    return *table != nullptr ? 0 : -1;
  }
  return IndexOfString2(text, *table);
}

int IndexOfString2(const char* text, StringTableEntry* entry) {
  if (text == nullptr) {
    debug_line(225, "s == NULL");
    return 0;
  }
  if (entry == nullptr) return -1;
  for (;;) {
    if (StrEq(entry->text, text)) return entry->index;
    if (entry->next == nullptr) break;
    entry = entry->next;
  }
  // The loop stopped at the last entry, so the new index follows the highest one: adding "a", "b",
  // "a" gives 0, 1, 0. A search begun at a middle entry does not see earlier ones and can add a
  // text they already hold.
  entry->next = new_entry(text, entry->index + 1);
  return entry->next != nullptr ? entry->next->index : -1;
}

int LastIndexOfString(const StringTableEntry* table) {
  if (table == nullptr) return -1;
  while (table->next != nullptr) table = table->next;
  return table->index;
}

const char* StringOfIndex(int index, StringTableEntry* const* table) {
  if (table == nullptr) return nullptr;
  for (const StringTableEntry* e = *table; e != nullptr; e = e->next)
    if (e->index == index) return e->text;
  // A text found above still belongs to the table and becomes invalid once FreeStringTable has
  // run.
  return nullptr;
}

int InSymbolTableP(const char* text, const StringTableEntry* table) {
  // Index 0 is a valid hit, hence the comparison with zero and not a plain truth test.
  return SymbolTableIndexNoAdd(text, table) >= 0 ? 1 : 0;
}

int SymbolTableIndexNoAdd(const char* text, const StringTableEntry* table) {
  for (const StringTableEntry* e = table; e != nullptr; e = e->next)
    if (StrEq(e->text, text)) return e->index;
  return -1;
}

void PrintIndexedStrings(const StringTableEntry* table) {
  for (const StringTableEntry* e = table; e != nullptr; e = e->next)
    std::fprintf(message_stream(), "%4d\t%s\n", e->index, shown(e->text));
}

void FreeStringTable(StringTableEntry* table) {
  while (table != nullptr) {
    // Read before the entry is released. The caller's own pointer is not changed, so it must be
    // reset to null before the table is used again.
    StringTableEntry* next = table->next;
    std::free(table->text);
    std::free(table);
    table = next;
  }
}

// ---------------------------------------------------------------------------
// Section filters

namespace {

// What one line does to a filter.
enum class Step { OUTSIDE, STARTS, INSIDE, ENDS };

Step filter_step(int on_match, int off_match, bool started, bool ended) {
  // A line matching both markers neither starts nor ends a section. With markers B and E, the
  // lines B, x, E, B give STARTS, INSIDE, ENDS, OUTSIDE: once ended, a section does not start
  // again until its state is cleared.
  if (!started && !ended) return on_match && !off_match ? Step::STARTS : Step::OUTSIDE;
  if (started && !ended) return off_match && !on_match ? Step::ENDS : Step::INSIDE;
  return Step::OUTSIDE;
}

int passes(Step step, bool inclusive) {
  switch (step) {
    case Step::INSIDE:
      return 1;
    case Step::STARTS:
    case Step::ENDS:
      // For the lines B, x, E the exclusive forms give 0, 1, 0 and the inclusive forms 1, 1, 1.
      return inclusive ? 1 : 0;
    case Step::OUTSIDE:
      break;
  }
  return 0;
}

int word_filter(int on_match, int off_match, int* flag, bool inclusive) {
  if (flag == nullptr) return 0;
  if (*flag & FILTER_TRACE)
    std::fprintf(message_stream(), "OnBetwP: OnMatch=%d  OffMatch=%d *flag=%d (*flag & 1)=%d\n", on_match,
                 off_match, *flag, *flag & FILTER_STARTED);
  // The step is worked out from the state before this line, then recorded. A flag of 0 becomes 1
  // at the start and 3 at the end; with tracing it goes 4, 5, 7, as the updates only add bits.
  Step step =
      filter_step(on_match, off_match, (*flag & FILTER_STARTED) != 0, (*flag & FILTER_ENDED) != 0);
  if (step == Step::STARTS) *flag |= FILTER_STARTED;
  if (step == Step::ENDS) *flag |= FILTER_ENDED;
  return passes(step, inclusive);
}

// State of the number-indexed filters: OnFlag[n] marks a started section,
// OffFlag[n] an ended one. Zero at start-up; never cleared.
struct FilterTables {
  int OnFlag[FILTER_TABLE_SIZE];
  int OffFlag[FILTER_TABLE_SIZE];
};

// Separate tables, so the same filter number used with TrueBetweenP and InclusiveTrueBetweenP
// tracks two independent sections. Each number serves one section for the life of the process.
FilterTables exclusive_tables;
FilterTables inclusive_tables;

int table_filter(int on_match, int off_match, int filter, FilterTables& t, bool inclusive) {
  if (filter < 0 || filter >= FILTER_TABLE_SIZE) return 0;
  Step step = filter_step(on_match, off_match, t.OnFlag[filter] != 0, t.OffFlag[filter] != 0);
  if (step == Step::STARTS) t.OnFlag[filter] = 1;
  if (step == Step::ENDS) t.OffFlag[filter] = 1;
  return passes(step, inclusive);
}

int string_filter(LineTokenizer* d, const char* on_text, const char* off_text, int filter,
                  bool inclusive, bool has_off) {
  if (d == nullptr || filter < 0 || filter >= TOKEN_FILTER_FLAGS) return 0;
  // Null on a line without fields, since slot 1 then holds the closing null; StrEq makes that
  // differ from any real marker text.
  const char* first = d->fields[1];
  int on_match = StrEq(first, on_text);
  // The has_off switch is needed because a null off_text would equal the null field of a blank
  // line and end the section there.
  int off_match = has_off ? StrEq(first, off_text) : 0;
  return word_filter(on_match, off_match, &d->filter_flags[filter], inclusive);
}

}  // namespace

int OnBetwP(int on_match, int off_match, int* flag) {
  return word_filter(on_match, off_match, flag, false);
}

int InclusiveOnBetwP(int on_match, int off_match, int* flag) {
  return word_filter(on_match, off_match, flag, true);
}

int TrueBetweenP(int on_match, int off_match, int filter) {
  return table_filter(on_match, off_match, filter, exclusive_tables, false);
}

int InclusiveTrueBetweenP(int on_match, int off_match, int filter) {
  return table_filter(on_match, off_match, filter, inclusive_tables, true);
}

int OnBetwStrgs2(LineTokenizer* d, const char* on_text, const char* off_text, int filter) {
  return string_filter(d, on_text, off_text, filter, false, true);
}

int OnBetwStrgs(LineTokenizer* d, const char* on_text, const char* off_text) {
  // Uses state word 0, as InclusiveOnAfterStrg does, so the two share progress when called on the
  // same record.
  return OnBetwStrgs2(d, on_text, off_text, 0);
}

int InclusiveOnBetwStrgs(LineTokenizer* d, const char* on_text, const char* off_text, int filter) {
  return string_filter(d, on_text, off_text, filter, true, true);
}

int InclusiveOnAfterStrg(LineTokenizer* d, const char* on_text) {
  // Without an off marker the section stays open: the first matching line and all later ones pass
  // until the record is set up again.
  return string_filter(d, on_text, nullptr, 0, true, false);
}

FILE* NarrowFileBetwStrgs(FILE* stream, const char* on_text, const char* off_text) {
  // Without an input the tokenizer would fall back to standard input.
  if (stream == nullptr) return nullptr;
  auto d = std::make_unique<LineTokenizer>();
  FILE* out = std::tmpfile();
  if (out == nullptr) {
    debug_line(15, "NarrowFileBetwStrgs can not open a tmpfile");
    out = memory_stream(nullptr);
    if (out == nullptr) return nullptr;
  }
  // Assigned before InitLexer so that it takes the rewind branch; the input is therefore read from
  // its beginning, wherever it stood, and is left open at its end.
  d->stream = stream;
  InitLexer(d.get());
  // fields[0] has lost its line end, so the newline is written back, and a last line that had none
  // gains one.
  while (TokenizeLine(d.get()) != nullptr)
    if (OnBetwStrgs(d.get(), on_text, off_text)) std::fprintf(out, "%s\n", d->fields[0]);
  return out;
}

}  // namespace quillax
