// The one place that knows every format: the check of a stream's format,
// the gzip wiring of the inputs opened here, and the dispatch of every
// structure read to the reader of its format.
#include "structure/read_any.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "common/messages.hpp"
#include "common/utils.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/internal/look_ahead.hpp"
#include "structure/internal/read_mmcif.hpp"
#include "structure/internal/readpdb.hpp"
#include "structure/internal/record_builder.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"
#include "structure/record_pool.hpp"

namespace quillax {

namespace {

// Buffer of a stream opened by path for reading.
constexpr std::size_t FILE_READ_BUFFER = 256 * 1024;
// Characters of the format check's look-ahead kept at most.
constexpr std::size_t LOOK_AHEAD_LIMIT = 64 * 1024;
// Lines of at most this many characters, line end included, are passed over
// by the PDB reader.
constexpr std::size_t PDB_SHORT_LINE = 5;
// Bytes of a PDB atom line, for the number of records to expect from a
// file's size.
constexpr std::size_t PDB_RECORD_BYTES = 81;

// Fed the characters of a stream one by one, tells whether its first line
// that is neither blank nor a comment begins with data_ (any case, after
// leading blanks).
class FormatJudge {
 public:
  enum Verdict { UNDECIDED, PDB, MMCIF };
  Verdict feed(char c) {
    switch (state_) {
      case State::LINE_START:
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return UNDECIDED;
        if (c == '#') {
          state_ = State::COMMENT;
          return UNDECIDED;
        }
        state_ = State::WORD;
        [[fallthrough]];
      case State::WORD:
        if (lower_case(c) != "data_"[matched_]) return PDB;
        return ++matched_ == 5 ? MMCIF : UNDECIDED;
      case State::COMMENT:
        if (c == '\n') state_ = State::LINE_START;
        return UNDECIDED;
    }
    return PDB;
  }

 private:
  enum class State { LINE_START, WORD, COMMENT };
  State state_ = State::LINE_START;
  int matched_ = 0;
};

void forget_file_header() {
  std::free(file_header);
  file_header = nullptr;
}

// A copy of the remembered header line for a structure, or none.
char* header_copy() { return file_header != nullptr ? new_string(file_header) : nullptr; }

void check_initialized() {
  if (dumm_residue == nullptr)
    serious_error(REPORT_TEXT, "do_initialization was not called before reading a file", "");
}

}  // namespace

bool mmcif_stream(FILE* stream) {
  if (mmcif_read_in_progress(stream)) return true;
  // Characters put back by an earlier look at this stream: it was judged
  // PDB, and its first characters wait for the PDB reader.
  if (put_back_pending(stream)) return false;
  // The characters are taken one by one until the verdict, and handed on to
  // whichever reader reads the stream: one character, the most a PDB file
  // takes, goes back into the stream itself.
  //
  // What is taken stays bounded however many blank and comment lines come
  // first: a line that neither reader can see (at most PDB_SHORT_LINE
  // characters once its carriage returns are left out: the PDB reader passes
  // over it, the mmCIF reader over any blank or comment line) is only
  // counted; and once LOOK_AHEAD_LIMIT characters are kept undecided, the
  // stream is PDB, whose reader takes such lines as records.
  FormatJudge judge;
  std::string taken;
  std::size_t line_start = 0;  // in taken
  long passed_lines = 0;
  FormatJudge::Verdict verdict = FormatJudge::PDB;
  for (;;) {
    const int c = getc(stream);
    if (c == EOF) break;
    taken += static_cast<char>(c);
    verdict = judge.feed(static_cast<char>(c));
    if (verdict != FormatJudge::UNDECIDED) break;
    if (c == '\n') {
      std::size_t seen = taken.size() - line_start;
      for (std::size_t k = taken.size() - 1; k > line_start && taken[k - 1] == '\r'; --k) --seen;
      if (seen <= PDB_SHORT_LINE) {
        taken.resize(line_start);
        ++passed_lines;
      }
      line_start = taken.size();
    }
    if (taken.size() >= LOOK_AHEAD_LIMIT) {
      verdict = FormatJudge::PDB;
      break;
    }
  }
  if (verdict == FormatJudge::MMCIF) {
    begin_mmcif_stream(stream, taken, 1 + passed_lines);
    return true;
  }
  if (taken.size() == 1 && ungetc(static_cast<unsigned char>(taken[0]), stream) != EOF) return false;
  put_back_input(stream, taken.data(), taken.size());
  return false;
}

namespace {

// read_pdb_file; only_read: nothing more is read from the stream after
// this read (its rest is only looked through).
StructureFile* read_structure(FILE* stream, int options, bool only_read) {
  // Memory that the standard containers of a read cannot have is the
  // library's fatal report, after what the read made has been released.
  try {
    if (stream != nullptr && mmcif_stream(stream)) {
      if (only_read) read_only_first_mmcif_model(stream);
      return read_mmcif_file(stream, options);
    }
    StructureRead read;
    {
      const RecordPrefetchScope prefetch(
          stream != nullptr ? expected_records(stream, PDB_RECORD_BYTES) : 0);
      read_pdb_records(stream, options, read);
    }
    // A compressed input that turned out truncated or corrupt ended the
    // loop: fatal, before anything is made of what was read.
    check_decompression(stream);
    return read.finish();
  } catch (const std::bad_alloc&) {
    serious_error(REPORT_TEXT, "Failed to allocate memory", "while reading a structure");
  }
}

}  // namespace

StructureFile* read_pdb_file(FILE* stream, int options) { return read_structure(stream, options, false); }

StructureFile* open_and_read_pdb(const char* path, int options) {
  check_initialized();
  const char* shown = path != nullptr ? path : "(null)";
  std::fprintf(message_stream(), "open_and_read_pdb(): Trying to read %s\n", shown);
  FILE* stream = path != nullptr ? std::fopen(path, "r") : nullptr;
  forget_file_header();
  max_ssbonded = 0;
  // A directory opens for reading but cannot be read as a file.
  struct stat status;
  if (stream != nullptr && fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(stream);
    stream = nullptr;
  }
  if (stream == nullptr) {
    std::fprintf(message_stream(), "open_and_read_pdb(): Unable to open file, returning NULL.\n");
    return nullptr;
  }
  // Large reads from the file: fewer system calls than the default buffer.
  // The buffer outlives the stream.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[FILE_READ_BUFFER]);
  if (buffer != nullptr) std::setvbuf(stream, buffer.get(), _IOFBF, FILE_READ_BUFFER);
  // Closed also when a fatal report ends the read through a throwing exit
  // routine (declared after the buffer, so closed before it goes).
  struct StreamCloser {
    FILE*& stream;
    ~StreamCloser() {
      if (stream != nullptr) std::fclose(stream);
    }
  } closer{stream};
  stream = open_decompressed(stream, path);
  // The state of a closed stream that stood at the same address goes; the
  // reads of other streams go on.
  forget_mmcif_reader(stream);
  StructureFile* file = read_structure(stream, options, true);
  // Rows of the first model after another model's are not left out
  // silently (released with the structure when they are found).
  if (file != nullptr && mmcif_read_in_progress(stream)) {
    struct Release {
      StructureFile*& file;
      bool done = false;
      ~Release() {
        if (!done) free_file_records(file);
      }
    } release{file};
    check_mmcif_models_apart(stream);
    release.done = true;
  }
  // A compressed file is checked to its end even when the read stopped at
  // the first model.
  if (file != nullptr && !decompress_rest(stream)) {
    free_file_records(file);
    check_decompression(stream);
  }
  forget_mmcif_reader(stream);
  std::fclose(stream);
  stream = nullptr;
  if (file != nullptr) {
    file->file_name = new_string(path);
    file->header = header_copy();
  }
  std::fprintf(message_stream(), "open_and_read_pdb(): Finished reading %s\n", shown);
  return file;
}

StructureFile* open_pdb_stdin(int options) {
  check_initialized();
  std::fprintf(message_stream(), "Trying to read stdin\n");
  forget_file_header();
  max_ssbonded = 0;
  StructureFile* file = read_pdb_file(standard_input_for_reading(), options);
  if (file != nullptr) {
    file->file_name = new_string("stdin");
    file->header = header_copy();
  }
  return file;
}

FILE* open_for_repeat_read(const char* path) {
  read_nmr_files = 1;
  max_ssbonded = 0;
  max_sg_atom = 0;
  forget_file_header();
  FILE* stream = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (stream == nullptr) return nullptr;
  stream = open_decompressed(stream, path);
  forget_mmcif_reader(stream);
  return stream;
}

StructureFile* repeat_read_pdb(FILE* stream, StructureFile* previous, int options) {
  StructureFile* file = read_pdb_file(stream, options);
  if (action_flag != 2) {
    if (previous != nullptr) free_file_records(previous);
    free_file_records(file);
    return nullptr;
  }
  if (previous != nullptr) {
    file->file_name = previous->file_name;
    file->header = previous->header;
    previous->file_name = nullptr;
    previous->header = nullptr;
    free_file_records(previous);
  } else {
    file->header = header_copy();
  }
  return file;
}

}  // namespace quillax
