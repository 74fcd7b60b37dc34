// quillax-ss: the secondary structure assigned from the backbone coordinates
// of whole structure files, one row per residue (and model), over many files
// at once; or the classic DSSP text, or mmCIF _struct_conf rows, per file.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "analysis/secondary_structure.hpp"
#include "common/fatal_report.hpp"
#include "common/message_capture.hpp"
#include "common/utils.hpp"
#include "common/version.hpp"
#include "structure/commandline.hpp"
#include "structure/compressed_input.hpp"
#include "structure/manipulate.hpp"
#include "structure/reading_state.hpp"
#include "structure/residue_range.hpp"
#include "tool/helices/file_work.hpp"
#include "tool/helices/options.hpp"
#include "tool/helices/output_file.hpp"
#include "tool/helices/table.hpp"
#include "tool/helices/worker_pool.hpp"

using namespace quillax;
using helices::FileResult;

namespace {

// Command-line options become one Options record, which main shares with the work on every input.
// For one input, a FileWork pulls models from a stream one at a time, assigns the states, and
// appends text through one of three writers to the rows of a FileResult. Errors gather in the same
// result instead of being printed on the spot, and a printer then passes each result on. A lone
// input is handled directly in main, while several go through the worker pool with the same work
// function. The output must be opened before anything is written to it and finished before the
// exit status is decided.
constexpr const char* PROGRAM = "quillax-ss";

// The first three are row tables that share table_header and table_rows. DSSP and MMCIF each have
// their own writer, never get the header line, and need more than the bare states from the
// assignment.
enum class Output { TSV, CSV, JSONL, DSSP, MMCIF };

// Two defaults stand for "not given": jobs 0 is replaced by the core count at the end of parse,
// and an empty output means standard output.
struct Options {
  std::vector<std::string> inputs;
  Output format = Output::TSV;
  std::optional<int> model;
  bool all_models = false;
  int jobs = 0;
  bool header = true;
  bool verbose = false;
  std::string output;
};

// Thrown by parse and read_list; main turns it into a message on standard error and exit status 2.
struct UsageError {
  std::string message;
};

std::string line(const std::string& text) { return helices::error_line(PROGRAM, text); }

const char* const USAGE =
    "Usage: quillax-ss [OPTIONS] FILE...\n"
    "Print the secondary structure assigned from the backbone coordinates of each\n"
    "structure FILE (Kabsch and Sander, as mkdssp 4.x assigns it), one row per\n"
    "residue, with a header line. A FILE of - is standard input.\n"
    "\n"
    "Models (default: the first):\n"
    "      --model N                 the model numbered N in the file\n"
    "      --all-models              every model\n"
    "Output and run:\n"
    "      --format FORMAT           tsv, csv, jsonl (default: tsv), dssp (the\n"
    "                                classic DSSP text) or mmcif (_struct_conf)\n"
    "  -o, --output FILE             write to FILE, whole or not at all\n"
    "      --no-header               no header line\n"
    "  -j, --jobs N                  work on N files at once (default: the cores)\n"
    "      --from LIST               read more input paths from LIST, one a line\n"
    "                                (- for standard input)\n"
    "  -v, --verbose                 show the library's progress and debug lines\n"
    "  -h, --help                    show this help and exit\n"
    "  -V, --version                 show the version and exit\n"
    "\n"
    "Exit status: 0 when every input was read (a file without protein gives no\n"
    "rows), 1 when an input could not be read, held no atoms or lacked the model\n"
    "asked for (each failure named on standard error), 2 for a usage error.\n";

// The whole text must be a number: "12x" stops at the x and an empty string consumes nothing, so
// both are refused. The bounds are checked on the long, before the cast could lose digits, and
// -2147483648 is refused too. On failure *value keeps what it held.
bool parse_int(const char* text, int* value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  *value = static_cast<int>(v);
  return true;
}

// Appends to the inputs already gathered, so listed paths take their place among the command-line
// names in the order the options were met.
void read_list(const std::string& path, std::vector<std::string>* inputs) {
  FILE* stream = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (stream == nullptr)
    throw UsageError{"cannot read list '" + path + "': " + std::strerror(errno)};
  std::string current;
  int c;
  while ((c = std::getc(stream)) != EOF) {
    // A path ends at the newline. Trailing carriage returns are then dropped, so a list with CRLF
    // line ends works, and blank lines add nothing; spaces inside or around a path are kept.
    if (c != '\n') {
      current.push_back(static_cast<char>(c));
      continue;
    }
    while (!current.empty() && current.back() == '\r') current.pop_back();
    if (!current.empty()) inputs->push_back(current);
    current.clear();
  }
  // The last line counts even without a closing newline.
  if (!current.empty()) inputs->push_back(current);
  if (stream != stdin) std::fclose(stream);
}

enum class Request { RUN, HELP, VERSION };

// Fills *o and throws UsageError at the first bad argument. Help and version return at once, so
// arguments after them are not looked at and the final checks are skipped. A return of RUN
// guarantees at least one input and a positive job count from -j or from core_count.
Request parse(int argc, char** argv, Options* o) {
  // Starting at 256 keeps these codes clear of the short options, which are plain characters. The
  // error cases below also rely on this: an optopt of 256 or more has no letter to show.
  enum { MODEL = 256, ALL_MODELS, FORMAT, NO_HEADER, FROM };
  const option longs[] = {{"model", required_argument, nullptr, MODEL},
                          {"all-models", no_argument, nullptr, ALL_MODELS},
                          {"format", required_argument, nullptr, FORMAT},
                          {"output", required_argument, nullptr, 'o'},
                          {"no-header", no_argument, nullptr, NO_HEADER},
                          {"jobs", required_argument, nullptr, 'j'},
                          {"from", required_argument, nullptr, FROM},
                          {"verbose", no_argument, nullptr, 'v'},
                          {"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, 'V'},
                          {nullptr, 0, nullptr, 0}};
  // Stops getopt from printing its own messages, since the errors are worded below.
  opterr = 0;
  // With the GNU getopt, 0 rather than 1 forces a full restart, in which the leading characters of
  // the option string are read afresh.
  optind = 0;
  int c;
  // The leading '-' returns each plain argument as code 1, in its place among the options, and the
  // ':' after it makes a missing value come back as ':' instead of '?'.
  while ((c = getopt_long(argc, argv, "-:o:j:vhV", longs, nullptr)) != -1) {
    switch (c) {
      case 1:
        o->inputs.push_back(optarg);
        break;
      case MODEL:
        // The optional has to hold a value before parse_int can write through its address; a
        // failed parse throws, so the placeholder is never used.
        o->model.emplace();
        if (!parse_int(optarg, &*o->model)) throw UsageError{std::string("invalid model number '") + optarg + "'"};
        break;
      case ALL_MODELS:
        o->all_models = true;
        break;
      case FORMAT: {
        std::string name = optarg;
        for (char& ch : name) ch = lower_case(ch);
        if (name == "tsv") o->format = Output::TSV;
        else if (name == "csv") o->format = Output::CSV;
        else if (name == "jsonl") o->format = Output::JSONL;
        else if (name == "dssp") o->format = Output::DSSP;
        else if (name == "mmcif") o->format = Output::MMCIF;
        else throw UsageError{std::string("unknown format '") + optarg + "' (tsv, csv, jsonl, dssp or mmcif)"};
        break;
      }
      case 'o':
        if (*optarg == '\0') throw UsageError{"option '--output' needs a file name"};
        // A lone "-" becomes the empty string, the same as leaving the option out.
        o->output = std::strcmp(optarg, "-") == 0 ? "" : optarg;
        break;
      case NO_HEADER:
        o->header = false;
        break;
      case 'j':
        // Zero is refused here, which leaves jobs == 0 free to mean that no -j was given.
        if (!parse_int(optarg, &o->jobs) || o->jobs < 1 || o->jobs > helices::MAX_JOBS)
          throw UsageError{std::string("invalid number of jobs '") + optarg + "' (1 to " +
                           std::to_string(helices::MAX_JOBS) + ")"};
        break;
      case FROM:
        read_list(optarg, &o->inputs);
        break;
      case 'v':
        o->verbose = true;
        break;
      case 'h':
        return Request::HELP;
      case 'V':
        return Request::VERSION;
      case ':':
        // A long option without a letter is named by the argument just consumed, argv[optind - 1];
        // otherwise the letter in optopt is shown, so --output without its value is reported as
        // '-o'.
        throw UsageError{optopt >= 256 || optopt == 0
                             ? std::string("option '") + argv[optind - 1] + "' needs a value"
                             : std::string("option '-") + static_cast<char>(optopt) + "' needs a value"};
      default:
        throw UsageError{optopt != 0 && optopt < 256
                             ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                             : std::string("unknown option '") + argv[optind - 1] + "'"};
    }
  }
  // Plain arguments were already taken as code 1, so what remains here are the ones after "--",
  // where a name may begin with a dash.
  for (int i = optind; i < argc; ++i) o->inputs.push_back(argv[i]);
  if (o->model && o->all_models) throw UsageError{"options '--model' and '--all-models' exclude each other"};
  if (o->inputs.empty()) throw UsageError{"no input files"};
  if (o->jobs == 0) o->jobs = helices::core_count();
  return Request::RUN;
}

// ------------------------------------------------------------ the writers

const char* const COLUMNS[] = {"file", "model", "chain", "residue", "number", "insertion", "state"};

// JSONL has no header because every row repeats its keys. For the others the separator goes before
// each name but the first, so the CSV line starts "file,model,chain".
std::string table_header(Output f) {
  if (f == Output::JSONL) return "";
  std::string out;
  for (std::size_t k = 0; k < 7; ++k) out += std::string(k ? (f == Output::CSV ? "," : "\t") : "") + COLUMNS[k];
  return out + "\n";
}

// Fields of a row must be appended in order from k = 0: field 0 opens the JSON object and later
// ones put the comma or tab before themselves. The caller ends the row, including the closing
// brace. The number flag matters for JSONL alone, where it leaves the value unquoted.
void append_field(std::string& out, Output f, std::size_t k, const std::string& text, bool number) {
  if (f == Output::JSONL) {
    out += k == 0 ? "{\"" : ",\"";
    out += COLUMNS[k];
    out += "\":";
    if (number) {
      out += text;
    } else {
      helices::append_json(out, text);
    }
    return;
  }
  if (k > 0) out += f == Output::CSV ? ',' : '\t';
  if (f == Output::CSV)
    helices::append_csv(out, text);
  else
    helices::append_tsv(out, text);
}

// Appends to out, so with several models the rows follow one another. Residues that were not
// assigned give no row, and a state of ' ' is written as '-'.
void table_rows(std::string& out, Output f, const std::string& input, int model,
                const StructureFile* file, const SecondaryStructure& s) {
  for (const SecondaryResidue& r : s.residues) {
    if (!r.assigned) continue;
    append_field(out, f, 0, input, false);
    append_field(out, f, 1, std::to_string(model), true);
    append_field(out, f, 2, chain_name(file, r.id.chain), false);
    append_field(out, f, 3, std::string(trimmed(r.name, 3)), false);
    append_field(out, f, 4, std::to_string(r.id.number), true);
    append_field(out, f, 5, insertion_text(r.id.insertion), false);
    append_field(out, f, 6, std::string(1, r.state == ' ' ? '-' : r.state), false);
    out += f == Output::JSONL ? "}\n" : "\n";
  }
}

// Compares three characters against a table whose order must match the letters below it, position
// by position. A name outside the twenty, such as a modified residue, becomes 'X'.
char one_letter(const char* name) {
  static const char* const names[] = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU",
                                      "GLY", "HIS", "ILE", "LEU", "LYS", "MET", "PHE",
                                      "PRO", "SER", "THR", "TRP", "TYR", "VAL"};
  static const char letters[] = "ARNDCQEGHILKMFPSTWYV";
  for (int k = 0; k < 20; ++k)
    if (std::strncmp(name, names[k], 3) == 0) return letters[k];
  return 'X';
}

// The classic DSSP text: a title block and one line per residue (a '!'
// line at each break), in the reference's columns. Accessibility is not
// computed: 0.
void dssp_text(std::string& out, const std::string& input, int model, const StructureFile* file,
               const SecondaryStructure& s) {
  char buffer[256];
  out += "==== Secondary Structure Definition by the program quillax-ss " QUILLAX_VERSION_STRING
         " ==== \n";
  out += "REFERENCE W. KABSCH AND C.SANDER, BIOPOLYMERS 22 (1983) 2577-2637\n";
  // The input name is appended straight to the string, since a long path would be cut off in the
  // fixed buffer.
  out += "FILE      " + input + "\n";
  std::snprintf(buffer, sizeof buffer, "MODEL     %d\n", model);
  out += buffer;
  std::snprintf(buffer, sizeof buffer, "%5d TOTAL NUMBER OF RESIDUES\n", s.assigned_count);
  out += buffer;
  out += "  #  RESIDUE AA STRUCTURE BP1 BP2  ACC     N-H-->O    O-->H-N    N-H-->O    O-->H-N"
         "    TCO  KAPPA ALPHA  PHI   PSI    X-CA   Y-CA   Z-CA\n";
  // DSSP numbers: the residues and the break lines, from 1.
  std::vector<int> number(s.residues.size(), 0);
  int n = 0;
  bool first = true;
  // Numbers are settled in a pass of their own because a bond or bridge may point to a residue
  // further on. With three assigned residues and a break before the third, they get 1, 2 and 4,
  // and 3 belongs to the '!' line. A break before the first assigned residue takes no number.
  for (std::size_t k = 0; k < s.residues.size(); ++k) {
    if (!s.residues[k].assigned) continue;
    if (s.residues[k].break_before && !first) ++n;
    number[k] = ++n;
    first = false;
  }
  // The second pass must step n by the same rules as the first; otherwise the printed numbers
  // would no longer agree with the number table that bonds and partners are looked up in.
  n = 0;
  first = true;
  for (std::size_t k = 0; k < s.residues.size(); ++k) {
    const SecondaryResidue& r = s.residues[k];
    if (!r.assigned) continue;
    if (r.break_before && !first) {
      std::snprintf(buffer, sizeof buffer,
                    "%5d        !              0   0    0      0, 0.0     0, 0.0     0, 0.0     0, 0.0"
                    "   0.000 360.0 360.0 360.0 360.0    0.0    0.0    0.0\n",
                    ++n);
      out += buffer;
    }
    first = false;
    ++n;
    // Bonds are given as an offset from the current line: a partner numbered 8 seen from residue
    // 12 gives -4. Because break lines are numbered, the offset counts them too. A negative index
    // means no partner and prints as 0, 0.0.
    auto bond = [&](const HBondPartner& b) {
      char text[16];
      const int offset = b.residue >= 0 ? number[b.residue] - n : 0;
      std::snprintf(text, sizeof text, "%6d,%4.1f", offset, b.residue >= 0 ? b.energy : 0.0);
      return std::string(text);
    };
    // Unlike the bonds, bridge partners are printed as the DSSP number itself, with 0 for none.
    auto partner = [&](int p) { return p >= 0 ? number[p] : 0; };
    const PdbAtom* ca = nullptr;
    // The first matching atom wins, so further CA records in the same residue are ignored. The
    // character after "CA" must be the end or a blank, which keeps out longer names that begin the
    // same way. Without a CA the coordinates print as 0.0.
    for (int i = r.first_atom; i < r.end_atom && ca == nullptr; ++i) {
      const char* a = file->atoms[i]->atom_name;
      if (std::strncmp(a, "CA", 2) == 0 && (a[2] == '\0' || a[2] == ' ')) ca = file->atoms[i];
    }
    const std::string chain = chain_name(file, r.id.chain);
    // The widths are the file format, so fields must keep their order and size. The chain column
    // has room for one character, and a longer chain name shows its first. Missing insertion codes
    // and chain names become blanks, since a '\0' passed to %c would end the string early and the
    // append below would lose the rest of the line.
    std::snprintf(buffer, sizeof buffer,
                  "%5d%5d%c%c %c  %c%c%c%c%c%c%c%c%c%4d%4d%c%4d %s%s%s%s  %6.3f%6.1f%6.1f%6.1f%6.1f "
                  "%6.1f %6.1f %6.1f\n",
                  n, r.id.number, r.id.insertion == '\0' ? ' ' : r.id.insertion,
                  chain.empty() ? ' ' : chain[0], one_letter(r.name), r.state, r.polyproline, r.turn[0],
                  r.turn[1], r.turn[2], r.bend ? 'S' : ' ', r.chirality, r.ladder[0], r.ladder[1],
                  partner(r.bridge_partner[0]), partner(r.bridge_partner[1]), r.sheet, 0,
                  bond(r.nh_o[0]).c_str(), bond(r.o_hn[0]).c_str(), bond(r.nh_o[1]).c_str(),
                  bond(r.o_hn[1]).c_str(), r.tco, r.kappa, r.alpha, r.phi, r.psi,
                  // Single precision, as the reference keeps coordinates.
                  ca ? static_cast<double>(static_cast<float>(ca->x)) : 0.0,
                  ca ? static_cast<double>(static_cast<float>(ca->y)) : 0.0,
                  ca ? static_cast<double>(static_cast<float>(ca->z)) : 0.0);
    out += buffer;
  }
}

// mmCIF _struct_conf rows: one per run of one state (H, G, I, P, E and B,
// T, S) within an unbroken piece of chain.
void mmcif_text(std::string& out, const std::string& input, int model, const StructureFile* file,
                const SecondaryStructure& s) {
  // A data block name may not contain white space, so blanks, control characters and quotes become
  // underscores: "my file.pdb" gives data_my_file.pdb. The unsigned cast keeps bytes above 127, as
  // in UTF-8 names, from counting as negative and being replaced.
  std::string name = input;
  for (char& c : name)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\'' || c == '"') c = '_';
  // Model 1 has no suffix, while model 2 adds _model_2, which keeps the block names apart when
  // every model is written to one output.
  out += "data_" + name + (model != 1 ? "_model_" + std::to_string(model) : "") + "\n#\n";
  out += "loop_\n_struct_conf.conf_type_id\n_struct_conf.id\n_struct_conf.beg_auth_comp_id\n"
         "_struct_conf.beg_auth_asym_id\n_struct_conf.beg_auth_seq_id\n_struct_conf.pdbx_beg_PDB_ins_code\n"
         "_struct_conf.end_auth_comp_id\n_struct_conf.end_auth_asym_id\n_struct_conf.end_auth_seq_id\n"
         "_struct_conf.pdbx_end_PDB_ins_code\n_struct_conf.pdbx_PDB_helix_length\n";
  // States without a type, the blank one among them, return null and get no row. E and B share one
  // return, so a run may mix them.
  auto type_of = [](char state) -> const char* {
    switch (state) {
      case 'H': return "HELX_RH_AL_P";
      case 'G': return "HELX_RH_3T_P";
      case 'I': return "HELX_RH_PI_P";
      case 'P': return "HELX_LH_PP_P";
      case 'E': case 'B': return "STRN";
      case 'T': return "TURN_TY1_P";
      case 'S': return "BEND";
      default: return nullptr;
    }
  };
  // Holds pointers into s.residues without the unassigned residues, so that neighbours in a run
  // are neighbours here. They stay valid because s is not changed.
  std::vector<const SecondaryResidue*> taken;
  for (const SecondaryResidue& r : s.residues)
    if (r.assigned) taken.push_back(&r);
  // One count runs through all types, so ids look like HELX_RH_AL_P1 followed by STRN2.
  int serial = 0;
  // An empty value becomes the mmCIF mark for unknown, '?'. Text that a reader would split or take
  // for a tag or comment is put in single quotes.
  auto field = [](const std::string& text) {
    if (text.empty()) return std::string("?");
    if (text.find_first_of(" \t'\"#") == std::string::npos && text[0] != '_' && text[0] != '$')
      return text;
    return "'" + text + "'";
  };
  // Each turn takes one run from k to e, both included. For the states H H H E B the first run
  // ends at e = 2 with length 3, and the next covers E and B with length 2. A break before a
  // residue ends the run even when the state goes on.
  for (std::size_t k = 0; k < taken.size();) {
    const char* type = type_of(taken[k]->state);
    std::size_t e = k;
    // Types are compared as pointers, which works because type_of returns the same literal for the
    // same type. A null type never extends, so such residues are passed one at a time.
    while (e + 1 < taken.size() && type_of(taken[e + 1]->state) == type && type != nullptr &&
           !taken[e + 1]->break_before)
      ++e;
    if (type != nullptr) {
      const SecondaryResidue& a = *taken[k];
      const SecondaryResidue& b = *taken[e];
      out += std::string(type) + " " + type + std::to_string(++serial) + " " + field(std::string(trimmed(a.name, 3))) +
             " " + field(chain_name(file, a.id.chain)) + " " + std::to_string(a.id.number) + " " +
             field(insertion_text(a.id.insertion)) + " " + field(std::string(trimmed(b.name, 3))) + " " +
             field(chain_name(file, b.id.chain)) + " " + std::to_string(b.id.number) + " " +
             field(insertion_text(b.id.insertion)) + " " + std::to_string(e - k + 1) + "\n";
    }
    k = e + 1;
  }
  out += "#\n";
}

// ------------------------------------------------------------ one input

class FileWork {
 public:
  // Keeps references to the options, the input name and the result, so all three must outlive this
  // object.
  FileWork(const Options& options, const std::string& input, FileResult& result)
      : options_(options), input_(input), result_(result), messages_(options.verbose ? 0 : 1 << 20) {}

  // Turns a fatal report from the library, or memory running out, into a failed result for this
  // input. Both paths reset the reading state, which the broken-off read may have left half
  // changed, and drop the rows, so that a part of a file is not passed on as its result.
  void run() {
    try {
      read();
    } catch (const FatalReport&) {
      reset_reading_state();
      result_.fatal_read = true;
      result_.rows.clear();
      // The reason is taken from the captured messages, with a general text as fallback when no
      // line is found there.
      const std::string reason = fatal_report_line(messages_.text());
      fail(reason.empty() ? "the library ended the read" : reason);
    } catch (const std::bad_alloc&) {
      reset_reading_state();
      result_.fatal_read = true;
      result_.rows.clear();
      fail(std::strerror(ENOMEM));
    }
    // Reached on success and after both handlers, so the captured messages go along with the
    // result in each case.
    result_.messages = messages_.text();
  }

 private:
  // Only records the error; the caller must return by itself. Rows already gathered stay in the
  // result.
  void fail(const std::string& reason) {
    result_.errors += line(input_ + ": " + reason);
    result_.failed = true;
  }

  // Reads as many models as the options need and appends their text to the rows. Early returns
  // release the stream and the current model through their unique_ptr owners.
  void read() {
    FILE* raw = input_ == "-" ? stdin : std::fopen(input_.c_str(), "r");
    if (raw == nullptr) return fail(std::strerror(errno));
    struct stat status;
    // Opening a directory for reading can succeed on POSIX systems and fail only at the first
    // read, so it is caught here to give a clear reason.
    if (raw != stdin && fstat(fileno(raw), &status) == 0 && S_ISDIR(status.st_mode)) {
      std::fclose(raw);
      return fail(std::strerror(EISDIR));
    }
    FILE* stream = raw == stdin ? standard_input_for_reading() : open_decompressed(raw, input_.c_str());
    // Holds null for standard input, which must not be closed here. It is declared before the
    // reader, so the reader is destroyed first, while the stream is still open.
    std::unique_ptr<FILE, int (*)(FILE*)> closing(raw != stdin ? stream : nullptr, std::fclose);
    ModelReader models(stream, 0);
    models.start();
    bool first = true, found = false;
    while (StructureFile* file = models.next()) {
      // Frees the model at the end of each turn, also on continue, break, return or an exception.
      std::unique_ptr<StructureFile, void (*)(StructureFile*)> owned(file, free_file_records);
      // Only the first model is tested, and before the model choice, so a file of another kind is
      // reported as such and not as lacking the model asked for.
      if (first) {
        bool atoms = false;
        for (int i = 0; i < file->atom_count && !atoms; ++i) atoms = is_atom_record(file->atoms[i]->record_type);
        if (!atoms) return fail("no atoms: not a PDB or mmCIF file?");
      }
      first = false;
      // Compares the label the file gives, not the position: in a file whose models are numbered 5
      // and 6, --model 1 matches nothing and ends in the error below.
      if (options_.model && *options_.model != models.label()) continue;
      found = true;
      // The tables give the states alone.
      const bool tables = options_.format != Output::DSSP && options_.format != Output::MMCIF;
      const SecondaryStructure s = assign_secondary_structure(file, tables ? STATES_ONLY : SecondaryOptions{});
      switch (options_.format) {
        case Output::DSSP: dssp_text(result_.rows, input_, models.label(), file, s); break;
        case Output::MMCIF: mmcif_text(result_.rows, input_, models.label(), file, s); break;
        default: table_rows(result_.rows, options_.format, input_, models.label(), file, s);
      }
      // Without --all-models one model is enough, either the first or the one that matched, and
      // the rest of the file is not parsed.
      if (!options_.all_models) break;
    }
    if (raw != stdin && !decompress_rest(stream)) check_decompression(stream);
    // Tested after the loop because a read error can look like the end of the file to a reader.
    if (std::ferror(stream)) return fail(std::string("read error: ") + std::strerror(errno));
    if (options_.model && !found) fail("no model " + std::to_string(*options_.model));
  }

  const Options& options_;
  const std::string& input_;
  FileResult& result_;
  MessageCapture messages_;
};

// Flushes at once, so that a failure such as a full disk shows up in the exit status instead of
// being lost at exit.
int print_text(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    std::fputs(line(std::string("write error: ") + std::strerror(errno)).c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    switch (parse(argc, argv, &options)) {
      case Request::HELP: return print_text(USAGE);
      case Request::VERSION: return print_text(std::string(PROGRAM) + " " + QUILLAX_VERSION_STRING + "\n");
      case Request::RUN: break;
    }
  } catch (const UsageError& error) {
    std::fputs(line(error.message).c_str(), stderr);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
    return 2;
  }
  // Opened before any input is read, so an unwritable target ends the run before the work is done.
  helices::OutputFile output(options.output);
  if (!output.open()) {
    std::fputs(line(output.name() + ": " + output.error()).c_str(), stderr);
    return 1;
  }
  helices::set_up_library(options.verbose);
  const bool table = options.format != Output::DSSP && options.format != Output::MMCIF;
  // Written once, ahead of the printer, so that many files share a single header.
  if (table && options.header) std::fputs(table_header(options.format).c_str(), output.stream());
  helices::ResultPrinter printer(output.stream(), options.verbose);
  // Used by both branches below. The result is returned by value and keeps nothing of the
  // FileWork, which is gone by then.
  auto work = [&](std::size_t index) {
    FileResult result;
    FileWork(options, options.inputs[index], result).run();
    return result;
  };
  bool complete = true;
  // parse has refused an empty list, so index 0 exists here.
  if (options.inputs.size() <= 1) {
    const FileResult result = work(0);
    printer.print(result);
    // After a fatal read the process ends through _exit, which skips static destructors and exit
    // handlers. It also skips flushing the standard streams, so the output is finished and stderr
    // flushed by hand first.
    if (result.fatal_read) {
      if (!output.finish()) std::fputs(line(output.name() + ": " + output.error()).c_str(), stderr);
      std::fflush(stderr);
      _exit(1);
    }
  } else {
    complete = helices::run_in_workers(PROGRAM, options.inputs.size(), options.jobs, work,
                                       [&](std::size_t index) { return options.inputs[index]; }, printer);
  }
  // Finishing can fail even when every input was read, and that alone makes the status 1.
  if (!output.finish()) {
    std::fputs(line(output.name() + ": " + output.error()).c_str(), stderr);
    return 1;
  }
  return printer.failed() || !complete ? 1 : 0;
}
