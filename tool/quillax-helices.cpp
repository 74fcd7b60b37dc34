// quillax-helices: the principal axis and tips of every helix of whole
// structure files, one row per helix (and model), over many files at once.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/call-exit.hpp"
#include "common/version.hpp"
#include "analysis/helix_axis.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_mmcif.hpp"
#include "structure/readpdb.hpp"

using namespace quillax;

namespace {

constexpr const char* PROGRAM = "quillax-helices";
constexpr int MAX_JOBS = 1024;

const char* const USAGE =
    "Usage: quillax-helices [OPTIONS] FILE...\n"
    "Print the principal axis and the N- and C-terminal tips of every helix of\n"
    "each structure FILE, one row per helix, with a header line.\n"
    "A FILE of - is standard input.\n"
    "\n"
    "Which helices (default: the file's own helix records):\n"
    "      --range CHAIN:FIRST-LAST  one residue range instead, such as A:47A-56\n"
    "                                (repeatable; CHAIN empty for a blank chain)\n"
    "      --whole                   the whole file, as the quillax tool takes it\n"
    "Models (default: the first):\n"
    "      --model N                 the model numbered N in the file\n"
    "      --all-models              every model, one row per helix and model\n"
    "Output and run:\n"
    "      --format tsv|csv|jsonl    output format (default: tsv)\n"
    "  -j, --jobs N                  work on N files at once (default: the cores)\n"
    "      --from LIST               read more input paths from LIST, one a line\n"
    "                                (- for standard input)\n"
    "  -v, --verbose                 show the library's progress and debug lines\n"
    "  -h, --help                    show this help and exit\n"
    "      --version                 show the version and exit\n"
    "\n"
    "Exit status: 0 when every input and helix gave its row, 1 when any failed\n"
    "(each failure named on standard error), 2 for a usage error.\n";

enum class Format { tsv, csv, jsonl };

// One --range or --whole, in command-line order.
struct Selection {
  bool whole = false;
  std::string text;   // the argument as given: the helix id of its rows
  std::string chain;  // chain name; empty for a blank chain
  int first_number = 0;
  char first_insertion = ' ';
  int last_number = 0;
  char last_insertion = ' ';
};

struct Options {
  std::vector<std::string> inputs;
  std::vector<Selection> selections;
  Format format = Format::tsv;
  std::optional<int> model;
  bool all_models = false;
  int jobs = 0;
  bool verbose = false;
};

// ---------------------------------------------------------------- usage

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
               message.c_str(), PROGRAM);
  std::exit(2);
}

// A decimal integer that fills the whole text, within int.
bool parse_int(const std::string& text, int* value) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (text[0] == '-') v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// One end of a range: an optional minus sign, digits, an optional
// insertion code (one character, neither a digit nor a minus sign).
bool parse_residue(const std::string& text, std::size_t* at, int* number, char* insertion) {
  std::size_t i = *at;
  std::size_t start = i;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits || i - digits > 9) return false;
  if (!parse_int(text.substr(start, i - start), number)) return false;
  *insertion = ' ';
  if (i < text.size() && text[i] != '-' && static_cast<unsigned char>(text[i]) > ' ' &&
      text[i] != 0x7f)
    *insertion = text[i++];
  *at = i;
  return true;
}

int insertion_rank(char code) { return code == ' ' ? -1 : static_cast<unsigned char>(code); }

Selection parse_range(const std::string& text) {
  Selection s;
  s.text = text;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    usage_error("malformed range '" + text + "' (expected CHAIN:FIRST-LAST, such as A:47A-56)");
  s.chain = text.substr(0, colon);
  std::size_t at = colon + 1;
  bool ok = parse_residue(text, &at, &s.first_number, &s.first_insertion) && at < text.size() &&
            text[at] == '-';
  if (ok) {
    ++at;
    ok = parse_residue(text, &at, &s.last_number, &s.last_insertion) && at == text.size();
  }
  if (!ok)
    usage_error("malformed range '" + text + "' (expected CHAIN:FIRST-LAST, such as A:47A-56)");
  if (s.first_number > s.last_number ||
      (s.first_number == s.last_number &&
       insertion_rank(s.first_insertion) > insertion_rank(s.last_insertion)))
    usage_error("range '" + text + "' ends before it starts");
  return s;
}

void read_list(const std::string& list, std::vector<std::string>* inputs) {
  FILE* stream = list == "-" ? stdin : std::fopen(list.c_str(), "r");
  if (stream == nullptr) usage_error("cannot read list '" + list + "': " + std::strerror(errno));
  std::string line;
  int c;
  auto flush = [&] {
    while (!line.empty() && (line.back() == '\r')) line.pop_back();
    if (!line.empty()) inputs->push_back(line);
    line.clear();
  };
  while ((c = std::getc(stream)) != EOF) {
    if (c == '\n')
      flush();
    else
      line.push_back(static_cast<char>(c));
  }
  flush();
  const bool failed = std::ferror(stream);
  const int error = errno;
  if (stream != stdin) std::fclose(stream);
  if (failed) usage_error("cannot read list '" + list + "': " + std::strerror(error));
}

int core_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool from_stdin = false, stdin_input = false, options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (options_end || word == "-" || word.empty() || word[0] != '-') {
      if (word == "-") stdin_input = true;
      o.inputs.push_back(word);
      continue;
    }
    if (word == "--") {
      options_end = true;
      continue;
    }
    // The option's name and its value: "--name=value", "--name value",
    // "-jN" or "-j N".
    std::string name = word;
    std::optional<std::string> attached;
    if (word.compare(0, 2, "--") == 0) {
      const std::size_t eq = word.find('=');
      if (eq != std::string::npos) {
        name = word.substr(0, eq);
        attached = word.substr(eq + 1);
      }
    } else if (word.size() > 2) {
      name = word.substr(0, 2);
      attached = word.substr(2);
    }
    auto takes_value = [&](const std::string& n) {
      return n == "--range" || n == "--model" || n == "--format" || n == "-j" || n == "--jobs" ||
             n == "--from";
    };
    auto is_flag = [&](const std::string& n) {
      return n == "-h" || n == "--help" || n == "--version" || n == "-v" || n == "--verbose" ||
             n == "--whole" || n == "--all-models";
    };
    if (!takes_value(name) && !is_flag(name)) usage_error("unknown option '" + word + "'");
    if (is_flag(name) && attached) {
      if (word.compare(0, 2, "--") == 0) usage_error("option '" + name + "' takes no value");
      usage_error("unknown option '" + word + "'");
    }
    std::string value;
    if (takes_value(name)) {
      if (attached) {
        value = *attached;
      } else {
        if (i + 1 >= argc) usage_error("option '" + name + "' needs a value");
        value = argv[++i];
      }
    }
    if (name == "-h" || name == "--help") {
      std::fputs(USAGE, stdout);
      std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    } else if (name == "--version") {
      std::printf("%s %s\n", PROGRAM, QUILLAX_VERSION_STRING);
      std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    } else if (name == "-v" || name == "--verbose") {
      o.verbose = true;
    } else if (name == "--whole") {
      Selection s;
      s.whole = true;
      s.text = "whole";
      o.selections.push_back(s);
    } else if (name == "--all-models") {
      o.all_models = true;
    } else if (name == "--range") {
      o.selections.push_back(parse_range(value));
    } else if (name == "--model") {
      int n;
      if (!parse_int(value, &n)) usage_error("invalid model number '" + value + "'");
      o.model = n;
    } else if (name == "--format") {
      if (value == "tsv")
        o.format = Format::tsv;
      else if (value == "csv")
        o.format = Format::csv;
      else if (value == "jsonl")
        o.format = Format::jsonl;
      else
        usage_error("unknown format '" + value + "' (tsv, csv or jsonl)");
    } else if (name == "-j" || name == "--jobs") {
      int n;
      if (!parse_int(value, &n) || n < 1 || n > MAX_JOBS)
        usage_error("invalid number of jobs '" + value + "' (1 to " + std::to_string(MAX_JOBS) +
                    ")");
      o.jobs = n;
    } else if (name == "--from") {
      if (value == "-") from_stdin = true;
      read_list(value, &o.inputs);
    }
  }
  if (o.model && o.all_models) usage_error("options '--model' and '--all-models' exclude each other");
  if (from_stdin && stdin_input)
    usage_error("standard input cannot be both a list of paths (--from -) and an input (-)");
  if (o.inputs.empty() && !from_stdin) usage_error("no input files");
  if (o.jobs == 0) o.jobs = core_count();
  return o;
}

// ------------------------------------------------------ library output

// The library writes its progress, debug and fatal lines to standard
// error. While a file is worked on they go to a temporary file instead:
// they are shown with -v, and a fatal report's text becomes the reason of
// an error line.
class LibraryOutput {
 public:
  LibraryOutput() {
    FILE* f = std::tmpfile();
    if (f != nullptr) {
      file_ = f;
      fd_ = fileno(f);
    }
  }
  ~LibraryOutput() {
    if (file_ != nullptr) std::fclose(file_);
  }
  LibraryOutput(const LibraryOutput&) = delete;
  LibraryOutput& operator=(const LibraryOutput&) = delete;

  void begin() {
    if (fd_ < 0) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    if (saved_ < 0) return;
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0 ||
        dup2(fd_, STDERR_FILENO) < 0) {
      close(saved_);
      saved_ = -1;
    }
  }
  // Bytes written so far since begin().
  long long mark() {
    if (saved_ < 0) return 0;
    std::fflush(stderr);
    return lseek(fd_, 0, SEEK_CUR);
  }
  // What was written from byte `from` on.
  std::string since(long long from) {
    std::string text;
    if (saved_ < 0) return text;
    std::fflush(stderr);
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    if (end <= from) return text;
    text.resize(static_cast<std::size_t>(end - from));
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n = pread(fd_, &text[got], text.size() - got, static_cast<off_t>(from + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
  }
  // Puts standard error back and gives everything written since begin().
  std::string end() {
    if (saved_ < 0) return "";
    std::string text = since(0);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    return text;
  }

 private:
  FILE* file_ = nullptr;
  int fd_ = -1;
  int saved_ = -1;
};

// The text of the last fatal report in the library's lines: the numeric
// layer's "Run-time error..." and its message, or a "serious error" line.
std::string fatal_text(const std::string& lines) {
  const std::string runtime = "Run-time error...\n";
  std::size_t at = lines.rfind(runtime);
  if (at != std::string::npos) {
    std::size_t start = at + runtime.size();
    std::size_t end = lines.find('\n', start);
    return "Run-time error... " + lines.substr(start, end == std::string::npos ? end : end - start);
  }
  at = lines.rfind("serious error: ");
  if (at != std::string::npos) {
    std::size_t end = lines.find('\n', at);
    return lines.substr(at, end == std::string::npos ? end : end - at);
  }
  return "";
}

// Fatal reports of the library end the work on one file, not the run.
struct FatalReport {
  int status;
};
[[noreturn]] void throw_fatal_report(int status) { throw FatalReport{status}; }

// The reading state after a fatal report in the middle of a read: the
// structure in progress is released and the next read starts clean.
void reset_reading_state() {
  if (current_file != nullptr) free_file_records(current_file);
  current_file = nullptr;
  std::free(file_header);
  file_header = nullptr;
  max_ssbonded = 0;
  max_sg_atom = 0;
  action_flag = 0;
  model_number = -1;
  forget_mmcif_stream();
}

// ------------------------------------------------------------- output

struct Field {
  std::string text;
  bool number = false;  // JSON: written bare
  bool null = false;    // JSON null; empty in TSV and CSV
};

const char* const COLUMNS[] = {"file",          "model",          "helix",          "chain",
                               "first_residue", "first_number",   "first_insertion", "last_residue",
                               "last_number",   "last_insertion", "residues",       "atoms",
                               "n_x",           "n_y",            "n_z",            "c_x",
                               "c_y",           "c_z",            "length",         "dir_x",
                               "dir_y",         "dir_z"};
constexpr std::size_t COLUMN_COUNT = sizeof COLUMNS / sizeof COLUMNS[0];

void append_tsv(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

void append_csv(std::string& out, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned int min;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  unsigned int cp = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
void append_json(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char buf[8];
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
      }
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = utf8_sequence(text, i)) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

void append_row(std::string& out, Format format, const std::vector<Field>& fields) {
  if (format == Format::jsonl) {
    out += '{';
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k > 0) out += ',';
      append_json(out, COLUMNS[k]);
      out += ':';
      if (fields[k].null)
        out += "null";
      else if (fields[k].number)
        out += fields[k].text;
      else
        append_json(out, fields[k].text);
    }
    out += "}\n";
    return;
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += format == Format::csv ? ',' : '\t';
    if (format == Format::csv)
      append_csv(out, fields[k].text);
    else
      append_tsv(out, fields[k].text);
  }
  out += '\n';
}

std::string header_line(Format format) {
  std::string out;
  if (format == Format::jsonl) return out;
  for (std::size_t k = 0; k < COLUMN_COUNT; ++k) {
    if (k > 0) out += format == Format::csv ? ',' : '\t';
    out += COLUMNS[k];
  }
  out += '\n';
  return out;
}

Field text_field(std::string text) { return Field{std::move(text), false, false}; }
Field int_field(int v) { return Field{std::to_string(v), true, false}; }
Field real_field(double v) {
  if (!std::isfinite(v)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%f", v);
    return Field{buf, true, true};
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "%f", v);
  return Field{buf, true, false};
}
Field null_field() { return Field{"", true, true}; }

// ------------------------------------------------------------ one file

struct FileResult {
  std::string rows;
  std::string errors;   // error lines, each naming the file
  std::string library;  // the library's lines, shown with -v
  bool failed = false;
  // A fatal report ended a read: what the read had built is lost to this
  // process, so a worker hands its next inputs on and a fresh one starts.
  bool fatal_read = false;
};

std::string trimmed(const char* text, std::size_t max) {
  std::size_t n = strnlen(text, max);
  std::size_t b = 0;
  while (b < n && text[b] == ' ') ++b;
  while (n > b && text[n - 1] == ' ') --n;
  return std::string(text + b, n - b);
}

std::string chain_name(const StructureFile* file, char chain) {
  const char* name = file->chain_names[chain_slot(chain)];
  if (name != nullptr) return name;
  return std::string(1, chain);
}

char chain_as_read(const PdbAtom* atom) {
  return atom->file_chain != '\0' ? atom->file_chain : atom->chain;
}

bool takes_part(const PdbAtom* atom) {
  return atom != nullptr && is_atom_record(atom->record_type) &&
         (atom->flags & (ATOM_IGNORED | ATOM_UNSELECTED)) == 0;
}

std::string insertion_text(char c) { return c == ' ' || c == '\0' ? "" : std::string(1, c); }

class FileWork {
 public:
  FileWork(const Options& options, const std::string& input, LibraryOutput& library,
           FileResult& result)
      : o_(options), input_(input), library_(library), r_(result) {}

  void run() {
    library_.begin();
    try {
      if (!o_.model && !o_.all_models)
        read_first_model();
      else
        read_models();
    } catch (const FatalReport&) {
      reset_reading_state();
      r_.fatal_read = true;
      r_.rows.clear();  // what a failed read gave is not trusted
      std::string reason = fatal_text(library_.since(0));
      fail_file(reason.empty() ? "the library ended the read" : reason);
    } catch (const std::bad_alloc&) {
      reset_reading_state();
      r_.fatal_read = true;
      r_.rows.clear();
      fail_file(std::strerror(ENOMEM));
    }
    r_.library = library_.end();
  }

 private:
  void fail_file(const std::string& reason) {
    r_.errors += std::string(PROGRAM) + ": " + input_ + ": " + reason + "\n";
    r_.failed = true;
  }

  void fail_helix(int model, const std::string& helix, const std::string& reason) {
    std::string where = input_ + ": ";
    if (o_.all_models) where += "model " + std::to_string(model) + ": ";
    r_.errors += std::string(PROGRAM) + ": " + where + "helix " + helix + ": " + reason + "\n";
    r_.failed = true;
  }

  // Opens the input as the reader would: a path that cannot be read as a
  // file is reported with the system's reason.
  FILE* open_input() {
    if (input_ == "-") return stdin;
    FILE* stream = std::fopen(input_.c_str(), "r");
    if (stream == nullptr) {
      fail_file(std::strerror(errno));
      return nullptr;
    }
    struct stat status;
    if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
      std::fclose(stream);
      fail_file(std::strerror(EISDIR));
      return nullptr;
    }
    return stream;
  }

  void read_first_model() {
    StructureFile* file =
        input_ == "-" ? open_pdb_stdin(0) : open_and_read_pdb(input_.c_str(), 0);
    if (file == nullptr) {
      // The reader gives no reason: opening the path again finds it.
      if (FILE* stream = open_input()) {
        if (stream != stdin) std::fclose(stream);
        fail_file("cannot be read");
      }
      return;
    }
    std::unique_ptr<StructureFile, void (*)(StructureFile*)> owned(file, free_file_records);
    helices_.assign(file->helices, file->helices + file->helix_count);
    if (!check_selection()) return;
    rows_of(file, file->model_number >= 0 ? file->model_number : 1);
  }

  void read_models() {
    FILE* raw = open_input();
    if (raw == nullptr) return;
    // Compressed input decompresses while it is read; standard input stays
    // open for any later read of it.
    FILE* stream =
        raw == stdin ? standard_input_for_reading() : open_decompressed(raw, input_.c_str());
    // The stream's model-by-model state is forgotten before it closes.
    std::unique_ptr<FILE, int (*)(FILE*)> closing(raw != stdin ? stream : nullptr, [](FILE* f) {
      forget_mmcif_stream();
      return std::fclose(f);
    });
    std::free(file_header);
    file_header = nullptr;
    max_ssbonded = 0;
    forget_mmcif_stream();
    bool found = false;
    for (int ordinal = 1;; ++ordinal) {
      StructureFile* file = read_pdb_file(stream, 0);
      std::unique_ptr<StructureFile, void (*)(StructureFile*)> owned(file, free_file_records);
      const bool ended = action_flag == 2;
      if (ordinal == 1) {
        helices_.assign(file->helices, file->helices + file->helix_count);
        if (!check_selection()) return;
      }
      bool has_atoms = false;
      for (int i = 0; i < file->atom_count && !has_atoms; ++i)
        has_atoms = is_atom_record(file->atoms[i]->record_type);
      // A model is a read that holds atoms (what follows the last ENDMDL
      // holds none), or the only read of a file without models.
      if (has_atoms || (ordinal == 1 && !ended)) {
        const int label = file->model_number >= 0 ? file->model_number : ordinal;
        if (!o_.model || *o_.model == label) {
          found = true;
          rows_of(file, label);
          if (o_.model) break;
        }
      }
      if (!ended) break;
    }
    // A compressed file is checked to its end, also when the model wanted
    // came early: a damaged file gives no rows.
    if (raw != stdin && !decompress_rest(stream)) check_decompression(stream);
    if (std::ferror(stream)) {
      fail_file(std::string("read error: ") + std::strerror(errno));
      return;
    }
    if (o_.model && !found) fail_file("no model " + std::to_string(*o_.model));
  }

  // A file without helix records and no --range or --whole gives nothing.
  bool check_selection() {
    if (!o_.selections.empty() || !helices_.empty()) return true;
    fail_file("no helix records (give --range or --whole)");
    return false;
  }

  void rows_of(const StructureFile* file, int model) {
    if (o_.selections.empty()) {
      for (const HelixRecord& h : helices_) helix_row(file, model, h);
      return;
    }
    for (const Selection& s : o_.selections) {
      if (s.whole)
        whole_row(file, model, s);
      else
        range_row(file, model, s);
    }
  }

  void helix_row(const StructureFile* file, int model, const HelixRecord& h) {
    const std::string id = h.id[0] != '\0' ? trimmed(h.id, sizeof h.id) : std::to_string(h.serial);
    if (h.first_chain != h.last_chain) {
      fail_helix(model, id,
                 "its record names two chains (" + chain_name(file, h.first_chain) + " and " +
                     chain_name(file, h.last_chain) + ")");
      return;
    }
    const ResidueId first{h.first_chain, h.first_number, h.first_insertion};
    const ResidueId last{h.last_chain, h.last_number, h.last_insertion};
    HelixAxis axis;
    if (!compute(model, id, [&] { return helix_axis(file, first, last, &axis); }, axis)) return;
    emit(model, id, chain_name(file, h.first_chain),
         {trimmed(h.first_residue_name, 4), h.first_number, h.first_insertion},
         {trimmed(h.last_residue_name, 4), h.last_number, h.last_insertion}, axis);
  }

  void range_row(const StructureFile* file, int model, const Selection& s) {
    // The chain: a full chain name of the file, or the chain character.
    int chain = -1;
    for (int slot = 0; slot < CHAIN_SLOTS && chain < 0; ++slot)
      if (file->chain_names[slot] != nullptr && s.chain == file->chain_names[slot]) chain = slot;
    // A one-character name is that chain byte, unless the byte stands for a
    // longer name of the file.
    if (chain < 0 && s.chain.size() <= 1) {
      const int byte = s.chain.empty() ? ' ' : static_cast<unsigned char>(s.chain[0]);
      if (file->chain_names[byte] == nullptr) chain = byte;
    }
    if (chain < 0) {
      fail_helix(model, s.text, "no chain named " + s.chain);
      return;
    }
    const char c = static_cast<char>(chain);
    const ResidueId first{c, s.first_number, s.first_insertion};
    const ResidueId last{c, s.last_number, s.last_insertion};
    HelixAxis axis;
    if (!compute(model, s.text, [&] { return helix_axis(file, first, last, &axis); }, axis)) return;
    const PdbAtom* a = nullptr;
    const PdbAtom* b = nullptr;
    for (int i = 0; i < file->atom_count; ++i) {
      const PdbAtom* atom = file->atoms[i];
      if (!takes_part(atom) || !residue_in_range(atom, first, last)) continue;
      if (a == nullptr) a = atom;
      b = atom;
    }
    emit(model, s.text, chain_name(file, c), end_of(a), end_of(b), axis);
  }

  void whole_row(const StructureFile* file, int model, const Selection& s) {
    HelixAxis axis;
    if (!compute(model, s.text, [&] { return structure_axis(file, &axis); }, axis)) return;
    const PdbAtom* a = nullptr;
    const PdbAtom* b = nullptr;
    bool one_chain = true;
    for (int i = 0; i < file->atom_count; ++i) {
      const PdbAtom* atom = file->atoms[i];
      if (!takes_part(atom)) continue;
      if (a == nullptr) a = atom;
      if (chain_as_read(atom) != chain_as_read(a)) one_chain = false;
      b = atom;
    }
    emit(model, s.text, one_chain ? chain_name(file, chain_as_read(a)) : "", end_of(a), end_of(b),
         axis);
  }

  struct End {
    std::string name;
    int number;
    char insertion;
  };
  static End end_of(const PdbAtom* atom) {
    return {trimmed(atom->residue_name, 3), atom->residue_number, atom->insertion};
  }

  template <typename Compute>
  bool compute(int model, const std::string& id, Compute&& run, HelixAxis& axis) {
    const long long mark = library_.mark();
    if (run()) return true;
    if (axis.atoms == 0) {
      fail_helix(model, id, "no atoms in the range");
    } else {
      std::string reason = fatal_text(library_.since(mark));
      fail_helix(model, id,
                 "the axis cannot be computed" + (reason.empty() ? "" : ": " + reason));
    }
    return false;
  }

  void emit(int model, const std::string& id, const std::string& chain, const End& first,
            const End& last, const HelixAxis& a) {
    std::vector<Field> f;
    f.reserve(COLUMN_COUNT);
    f.push_back(text_field(input_));
    f.push_back(int_field(model));
    f.push_back(text_field(id));
    f.push_back(text_field(chain));
    f.push_back(text_field(first.name));
    f.push_back(int_field(first.number));
    f.push_back(text_field(insertion_text(first.insertion)));
    f.push_back(text_field(last.name));
    f.push_back(int_field(last.number));
    f.push_back(text_field(insertion_text(last.insertion)));
    f.push_back(int_field(a.residues));
    f.push_back(int_field(a.atoms));
    for (double v : a.n_tip) f.push_back(real_field(v));
    for (double v : a.c_tip) f.push_back(real_field(v));
    f.push_back(real_field(a.length));
    // No direction where the tips coincide.
    for (double v : a.direction) f.push_back(a.length > 0.0 ? real_field(v) : null_field());
    append_row(r_.rows, o_.format, f);
  }

  const Options& o_;
  const std::string& input_;
  LibraryOutput& library_;
  FileResult& r_;
  std::vector<HelixRecord> helices_;
};

FileResult process_file(const Options& options, const std::string& input) {
  static LibraryOutput library;  // one per process (workers make their own)
  FileResult result;
  FileWork(options, input, library, result).run();
  return result;
}

// --------------------------------------------------------------- output

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class Printer {
 public:
  explicit Printer(bool verbose) : verbose_(verbose) {}
  void print(const FileResult& r) {
    if (!r.rows.empty()) std::fwrite(r.rows.data(), 1, r.rows.size(), stdout);
    if (verbose_ || !r.errors.empty()) std::fflush(stdout);
    if (verbose_ && !r.library.empty()) std::fwrite(r.library.data(), 1, r.library.size(), stderr);
    if (!r.errors.empty()) std::fwrite(r.errors.data(), 1, r.errors.size(), stderr);
    if (verbose_ || !r.errors.empty()) std::fflush(stderr);
    if (r.failed) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  bool verbose_;
  bool failed_ = false;
};

// ------------------------------------------------------ worker processes

// A result travels from a worker as five 32-bit numbers (input index,
// failed, and the sizes of rows, errors and library lines) and the texts.
std::string encode(std::uint32_t index, const FileResult& r) {
  std::uint32_t head[5] = {index, r.failed ? 1u : 0u, static_cast<std::uint32_t>(r.rows.size()),
                           static_cast<std::uint32_t>(r.errors.size()),
                           static_cast<std::uint32_t>(r.library.size())};
  std::string out(reinterpret_cast<const char*>(head), sizeof head);
  out += r.rows;
  out += r.errors;
  out += r.library;
  return out;
}

struct Worker {
  pid_t pid = -1;
  int task_fd = -1;    // parent writes input indices
  int result_fd = -1;  // parent reads results
  std::deque<std::size_t> queued;  // inputs handed to it, the first being worked on
  std::string buffer;  // result bytes not yet decoded
};

// Exit status of a worker that asks to be replaced by a fresh one.
constexpr int WORKER_RESTART = 3;

[[noreturn]] void worker_loop(const Options& options, int task_fd, int result_fd) {
  std::uint32_t index;
  while (read_all(task_fd, reinterpret_cast<char*>(&index), sizeof index)) {
    if (index >= options.inputs.size()) break;
    const FileResult result = process_file(options, options.inputs[index]);
    const std::string message = encode(index, result);
    if (!write_all(result_fd, message.data(), message.size())) break;
    if (result.fatal_read) _exit(WORKER_RESTART);
  }
  _exit(0);
}

bool spawn(Worker& w, const Options& options, const std::vector<Worker>& workers) {
  // Inputs go out over a socket, so that handing one to a worker that has
  // just ended fails with an error instead of ending the parent by SIGPIPE.
  int task[2], result[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, task) != 0) return false;
  if (pipe(result) != 0) {
    close(task[0]);
    close(task[1]);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {task[0], task[1], result[0], result[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // Only this worker's own ends stay open: a worker that ends must show
    // as the end of its result pipe.
    for (const Worker& other : workers) {
      if (other.task_fd >= 0) close(other.task_fd);
      if (other.result_fd >= 0) close(other.result_fd);
    }
    close(task[1]);
    close(result[0]);
    worker_loop(options, task[0], result[1]);
  }
  close(task[0]);
  close(result[1]);
  w.pid = pid;
  w.task_fd = task[1];
  w.result_fd = result[0];
  w.queued.clear();
  w.buffer.clear();
  return true;
}

void stop(Worker& w) {
  if (w.task_fd >= 0) close(w.task_fd);
  if (w.result_fd >= 0) close(w.result_fd);
  w.task_fd = w.result_fd = -1;
  if (w.pid > 0) {
    int status;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  w.pid = -1;
}

std::string ended_reason(int status) {
  if (WIFSIGNALED(status))
    return std::string("the worker process was killed by signal ") +
           std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "the worker process ended with status " + std::to_string(WEXITSTATUS(status));
}

// Inputs handed to a worker ahead of the one it works on, so that it never
// waits for the parent between two files.
constexpr std::size_t TASKS_AHEAD = 1;

bool run_in_workers(const Options& options, Printer& printer) {
  const std::size_t n = options.inputs.size();
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(options.jobs), n);
  std::vector<Worker> workers(count);
  std::vector<std::optional<FileResult>> results(n);
  std::deque<std::size_t> to_do;  // inputs not handed out, in input order
  for (std::size_t i = 0; i < n; ++i) to_do.push_back(i);
  std::size_t next_print = 0;

  // Tops a worker's queue up to `room` inputs (at most TASKS_AHEAD + 1).
  auto top_up = [&](Worker& w, std::size_t room = TASKS_AHEAD + 1) {
    std::uint32_t indices[TASKS_AHEAD + 1];
    std::size_t k = 0;
    while (w.task_fd >= 0 && k < to_do.size() && w.queued.size() + k < room) {
      indices[k] = static_cast<std::uint32_t>(to_do[k]);
      ++k;
    }
    if (k == 0 || !send_all(w.task_fd, reinterpret_cast<const char*>(indices), k * sizeof indices[0]))
      return;
    for (std::size_t i = 0; i < k; ++i) {
      w.queued.push_back(to_do.front());
      to_do.pop_front();
    }
  };
  for (Worker& w : workers) {
    if (!spawn(w, options, workers)) {
      std::fprintf(stderr, "%s: cannot start a worker process: %s\n", PROGRAM, std::strerror(errno));
      for (Worker& started : workers) stop(started);
      return false;
    }
  }
  // Round by round, so that the first inputs are spread over all workers.
  for (std::size_t room = 1; room <= TASKS_AHEAD + 1; ++room)
    for (Worker& w : workers) top_up(w, room);

  std::vector<char> chunk(1 << 16);
  while (next_print < n) {
    std::vector<pollfd> fds;
    std::vector<Worker*> owners;
    for (Worker& w : workers) {
      if (w.result_fd < 0) continue;
      fds.push_back({w.result_fd, POLLIN, 0});
      owners.push_back(&w);
    }
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Worker& w = *owners[k];
      ssize_t got = read(w.result_fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        w.buffer.append(chunk.data(), static_cast<std::size_t>(got));
        for (;;) {
          std::uint32_t head[5];
          if (w.buffer.size() < sizeof head) break;
          std::memcpy(head, w.buffer.data(), sizeof head);
          const std::size_t total = sizeof head + std::size_t{head[2]} + head[3] + head[4];
          if (w.buffer.size() < total) break;
          FileResult r;
          r.failed = head[1] != 0;
          std::size_t at = sizeof head;
          r.rows.assign(w.buffer, at, head[2]);
          at += head[2];
          r.errors.assign(w.buffer, at, head[3]);
          at += head[3];
          r.library.assign(w.buffer, at, head[4]);
          w.buffer.erase(0, total);
          if (!w.queued.empty() && w.queued.front() == head[0]) w.queued.pop_front();
          if (head[0] < n) results[head[0]] = std::move(r);
        }
        top_up(w);
        continue;
      }
      // The worker has ended. The input it was working on failed; those
      // queued behind it go to the other workers, and a new worker starts
      // when work is left.
      const pid_t pid = w.pid;
      close(w.result_fd);
      w.result_fd = -1;
      if (w.task_fd >= 0) close(w.task_fd);
      w.task_fd = -1;
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      w.pid = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == WORKER_RESTART) {
        // Its last result came in; nothing it was handed was started.
        to_do.insert(to_do.begin(), w.queued.begin(), w.queued.end());
        w.queued.clear();
      } else if (!w.queued.empty()) {
        const std::size_t lost = w.queued.front();
        w.queued.pop_front();
        FileResult r;
        r.failed = true;
        r.errors = std::string(PROGRAM) + ": " + options.inputs[lost] + ": " + ended_reason(status) + "\n";
        results[lost] = std::move(r);
        to_do.insert(to_do.begin(), w.queued.begin(), w.queued.end());
        w.queued.clear();
      }
      if (!to_do.empty() && spawn(w, options, workers)) top_up(w);
      for (Worker& other : workers) top_up(other);
    }
    while (next_print < n && results[next_print]) {
      printer.print(*results[next_print]);
      results[next_print].reset();
      ++next_print;
    }
  }
  for (Worker& w : workers) stop(w);
  if (next_print < n) {
    std::fprintf(stderr, "%s: the worker processes ended before every input was done\n", PROGRAM);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);

  // The library is set up once, before any worker starts: they share the
  // dictionaries it builds.
  {
    LibraryOutput setup;
    if (!options.verbose) setup.begin();
    do_initialization(0, nullptr);
    if (!options.verbose) setup.end();
  }
  set_exit_routine(throw_fatal_report);
  // The library's lines go to a temporary file between flushes; the
  // command's own error lines are flushed file by file.
  static char err_buffer[1 << 16];
  std::setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);

  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  std::fputs(header_line(options.format).c_str(), stdout);

  Printer printer(options.verbose);
  bool complete = true;
  // More than one input goes to worker processes (one with -j 1), which
  // a fatal report in the middle of a read can leave for a fresh one.
  if (options.inputs.size() <= 1) {
    for (const std::string& input : options.inputs) {
      const FileResult result = process_file(options, input);
      printer.print(result);
      // A read cut short may leave a decompressing helper behind: end here
      // without running the process's exit handlers around it.
      if (result.fatal_read) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
      }
    }
  } else {
    complete = run_in_workers(options, printer);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: %s\n", PROGRAM, std::strerror(errno));
    return 1;
  }
  return printer.failed() || !complete ? 1 : 0;
}
