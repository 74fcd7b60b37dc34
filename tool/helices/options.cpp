#include "tool/helices/options.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "structure/residue_range.hpp"

namespace quillax::helices {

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
    "Axes and the helix's shape:\n"
    "      --atoms all|backbone|ca   the atoms of each axis (default: all, the atoms\n"
    "                                the quillax tool takes)\n"
    "      --geometry                add the helix's shape from its alpha carbons\n"
    "                                (HELANAL) and its fitted axis\n"
    "      --local                   one row per window of four alpha carbons instead\n"
    "      --pairs                   one row per pair of helices of a model instead\n"
    "      --in-contact              with --pairs: only pairs with residues in contact\n"
    "      --reference-axis X,Y,Z    add the tilt of each axis against that direction\n"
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

namespace {

[[noreturn]] void usage_error(const std::string& message) { throw UsageError{message}; }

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

}  // namespace

Selection parse_range(const std::string& text) {
  const std::string malformed =
      "malformed range '" + text + "' (expected CHAIN:FIRST-LAST, such as A:47A-56)";
  Selection s;
  s.text = text;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) usage_error(malformed);
  s.chain = text.substr(0, colon);
  std::size_t at = colon + 1;
  bool ok = parse_residue(text, &at, &s.first_number, &s.first_insertion) && at < text.size() &&
            text[at] == '-';
  if (ok) {
    ++at;
    ok = parse_residue(text, &at, &s.last_number, &s.last_insertion) && at == text.size();
  }
  if (!ok) usage_error(malformed);
  if (compare_residues(s.first_number, s.first_insertion, s.last_number, s.last_insertion) > 0)
    usage_error("range '" + text + "' ends before it starts");
  return s;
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

Request parse_options(int argc, char** argv, Options* options) {
  Options& o = *options;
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
             n == "--from" || shape_option_takes_value(n);
    };
    auto is_flag = [&](const std::string& n) {
      return n == "-h" || n == "--help" || n == "--version" || n == "-v" || n == "--verbose" ||
             n == "--whole" || n == "--all-models" ||
             (is_shape_option(n) && !shape_option_takes_value(n));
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
      return Request::HELP;
    } else if (name == "--version") {
      return Request::VERSION;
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
        o.format = Format::TSV;
      else if (value == "csv")
        o.format = Format::CSV;
      else if (value == "jsonl")
        o.format = Format::JSONL;
      else
        usage_error("unknown format '" + value + "' (tsv, csv or jsonl)");
    } else if (name == "-j" || name == "--jobs") {
      int n;
      if (!parse_int(value, &n) || n < 1 || n > MAX_JOBS)
        usage_error("invalid number of jobs '" + value + "' (1 to " + std::to_string(MAX_JOBS) +
                    ")");
      o.jobs = n;
    } else if (is_shape_option(name)) {
      apply_shape_option(name, value, &o.shape);
    } else if (name == "--from") {
      if (value == "-") from_stdin = true;
      read_list(value, &o.inputs);
    }
  }
  bool whole = false;
  for (const Selection& s : o.selections) whole = whole || s.whole;
  check_shape_options(o.shape, whole);
  if (o.model && o.all_models) usage_error("options '--model' and '--all-models' exclude each other");
  if (from_stdin && stdin_input)
    usage_error("standard input cannot be both a list of paths (--from -) and an input (-)");
  if (o.inputs.empty() && !from_stdin) usage_error("no input files");
  if (o.jobs == 0) o.jobs = core_count();
  return Request::RUN;
}

}  // namespace quillax::helices
