// Line tokenizer, string tables and section filters.
#pragma once
#pragma GCC visibility push(default)

#include <cstdio>

namespace quillax {

// A newly allocated copy of the text, or none for none.
char* SaveString(const char* text);
// 1 when both are the same pointer or equal texts, 0 otherwise (also when
// exactly one is none).
int StrEq(const char* a, const char* b);

// ---------------------------------------------------------------------------
// Line tokenizer

// Field slots of a LineTokenizer: slot 0 holds the whole line and the slot
// after the last field holds none, so a line keeps at most MAXTOK - 2 fields.
constexpr int MAXTOK = 2048;
constexpr int MAX_FIELDS = MAXTOK - 2;
// Size of the line buffers: a line holds at most TOKEN_LINE_SIZE - 1 characters.
constexpr int TOKEN_LINE_SIZE = 8192;
// Number of section-filter state words of a LineTokenizer.
constexpr int TOKEN_FILTER_FLAGS = 10;

// Reads a stream line by line and splits each line into fields. Large (about
// 48 KB): allocate it zeroed, e.g. `auto d = std::make_unique<LineTokenizer>();`.
struct LineTokenizer {
  int initialised;                       // 0 in a fresh record, 1 once set up
  FILE* stream;                          // where lines are read from
  const char* filename;                  // path to open; none or "-..." means standard input
  int debug;                             // non-zero: progress lines and a listing of every line
  const char* separators;                // field separators, " \t\n" after set-up
  int filter_flags[TOKEN_FILTER_FLAGS];  // state words of the section filters
  int NF;                                // number of fields of the current line
  const char* record_separators;         // none: lines end at a newline
  int line_count;                        // lines read since set-up
  double values[MAXTOK];                 // [0] = NF + 1, [1..NF] field values, [NF + 1] = 0.0
  char* fields[MAXTOK];                  // [0] = line, [1..NF] fields, [NF + 1] = none
  char work_copy[TOKEN_LINE_SIZE];       // copy of the line, cut into the fields
  char line[TOKEN_LINE_SIZE];            // the current line as read
};

// Called by TokenizeFile for every line.
using TokenizeCallback = void (*)(char** fields, double* values, LineTokenizer* record);

// Sets the record up to read the path (none or "-": standard input). A file
// that cannot be opened leaves the record without a stream. Gives the record
// (none for none).
LineTokenizer* InitTokens(LineTokenizer* record, const char* path);
// Sets the record up from its own stream (rewound) or filename. 1 when set
// up, 0 when the file cannot be opened or there is no record.
int InitLexer(LineTokenizer* record);
// Field list of the next line, or none at the end of the input.
char** TokenizeLine(LineTokenizer* record);
// Calls the callback (if any) for every remaining line; gives line_count.
int TokenizeFile(TokenizeCallback callback, LineTokenizer* record);

// Reads up to size - 1 characters, stopping after a character of the set.
// None when the input was at its end (or size is below 2).
char* fgets_WithDelim(char* buffer, int size, FILE* stream, const char* set);
// values[i] := numeric value of fields[i] for i >= 1 up to the closing none;
// values[0] := index of that none; values[that index] := 0.0.
double* ToksToDoubles(const char* const* fields, double* values);
// New copy of the text with \n and \t turned into newline and tab.
char* ConvertUnixControlChar(const char* text);
// 1 when the first words of the texts are equal. A text without any word
// (or none) has the empty word: two such texts are equal, and neither equals
// a text that has a word.
int StreqWithSpaces(const char* a, const char* b);
void PrintTokens(const char* const* fields, FILE* stream);
void PrintTokens2(const LineTokenizer* record, FILE* stream);

// ---------------------------------------------------------------------------
// String tables: texts numbered 0, 1, 2, ... in the order of insertion. A
// table is known by its first entry (none when empty).

struct StringTableEntry {
  char* text;  // owned copy (malloc)
  int index;
  StringTableEntry* next;
};

// Index of the text, added at the end when missing (the table is created when
// empty). None as text: reported, gives 0. None as table reference: -1.
int IndexOfString(const char* text, StringTableEntry** table);
// Same from an entry of a non-empty table; -1 for no entry.
int IndexOfString2(const char* text, StringTableEntry* entry);
// Index of the last entry; -1 for an empty table.
int LastIndexOfString(const StringTableEntry* table);
// Text of the first entry with that index, or none.
const char* StringOfIndex(int index, StringTableEntry* const* table);
int InSymbolTableP(const char* text, const StringTableEntry* table);
// Index of the text, or -1; never adds.
int SymbolTableIndexNoAdd(const char* text, const StringTableEntry* table);
void PrintIndexedStrings(const StringTableEntry* table);
// Releases every entry and its text. Tables otherwise live as long as their
// owner wants them.
void FreeStringTable(StringTableEntry* table);

// ---------------------------------------------------------------------------
// Section filters: pass the lines from an "on" line to an "off" line, one
// section per state. Exclusive forms leave out the marker lines; inclusive
// forms pass them.

constexpr int FILTER_STARTED = 1;
constexpr int FILTER_ENDED = 2;
constexpr int FILTER_TRACE = 4;
// Filter numbers of the process-wide tables: 0 to FILTER_TABLE_SIZE - 1.
constexpr int FILTER_TABLE_SIZE = 100;

int OnBetwP(int on_match, int off_match, int* flag);
int InclusiveOnBetwP(int on_match, int off_match, int* flag);
// State in process-wide tables; a number outside 0..99 passes nothing.
int TrueBetweenP(int on_match, int off_match, int filter);
int InclusiveTrueBetweenP(int on_match, int off_match, int filter);
// Match field 1 of the current line against the markers; state in
// filter_flags[filter]. A number outside 0..9 passes nothing.
int OnBetwStrgs2(LineTokenizer* record, const char* on_text, const char* off_text, int filter);
int OnBetwStrgs(LineTokenizer* record, const char* on_text, const char* off_text);
int InclusiveOnBetwStrgs(LineTokenizer* record, const char* on_text, const char* off_text,
                         int filter);
int InclusiveOnAfterStrg(LineTokenizer* record, const char* on_text);
// The lines of the section (exclusive) of the whole stream, each ended with a
// newline, in a new stream positioned at its end (rewind before reading; the
// caller closes it). An in-memory stream when no temporary file can be had;
// none for no input stream.
FILE* NarrowFileBetwStrgs(FILE* stream, const char* on_text, const char* off_text);

}  // namespace quillax

#pragma GCC visibility pop
