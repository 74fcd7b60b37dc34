/*
 * Turns the command words into a checked Options value for the rest of the tool. One table of
 * options drives the getopt_long setup, the help text and the error messages, and the action in
 * each row writes into a Parsing state that refers to the caller's Options. Words are handled
 * strictly in order, and list files and range tables are read as their option is met, so inputs
 * keep the order in which they were given. Rules that involve several options are checked only
 * once the scan is over. Bad usage leaves as a thrown UsageError, at which point Options may
 * already be partly filled.
 */
#include "tool/helices/options.hpp"

#include <getopt.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/utils.hpp"
#include "structure/residue_range.hpp"

namespace quillax::helices {

namespace {

// Being noreturn, this lets callers go on as if the tested condition held, without a return of
// their own after the call.
[[noreturn]] void usage_error(const std::string& message) { throw UsageError{message}; }

// A decimal integer that fills the whole text, within int.
bool parse_int(const std::string& text, int* value) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  // A sign with no digits after it is no number.
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Checked at each digit, so v never grows large enough to overflow long long. One more than
    // INT_MAX is let through here because the sign is applied later: "-2147483648" needs it, while
    // "2147483648" is refused by the range check after the loop.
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
  // The scan works on a copy of the position, so *at moves only on success. It is then left on the
  // first character not used: for "47A-56" from 0, the number is 47, the insertion 'A' and *at
  // becomes 3, the separating minus.
  std::size_t i = *at;
  std::size_t start = i;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // Nine digits always fit an int, so the conversion below cannot fail for size.
  if (i == digits || i - digits > 9) return false;
  if (!parse_int(text.substr(start, i - start), number)) return false;
  *insertion = ' ';
  // A minus is left for the caller, as it separates the two ends: "-5--1" reads as -5, the
  // separator and -1. The cast keeps bytes above 0x7f from being negative and so taken for control
  // characters. Without an insertion code the value stays a blank.
  if (i < text.size() && text[i] != '-' && static_cast<unsigned char>(text[i]) > ' ' &&
      text[i] != 0x7f)
    *insertion = text[i++];
  *at = i;
  return true;
}

// The lines of a file ("-": standard input), without their line ends.
std::vector<std::string> read_lines(const std::string& path, const char* what) {
  FILE* stream = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (stream == nullptr)
    usage_error(std::string("cannot read ") + what + " '" + path + "': " + std::strerror(errno));
  std::vector<std::string> lines;
  std::string line;
  // An int, not a char, so that EOF stays distinct from every byte.
  int c;
  auto flush = [&] {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are kept as empty strings, so an index in the result plus one is the line number
    // that read_ranges reports.
    lines.push_back(line);
    line.clear();
  };
  while ((c = std::getc(stream)) != EOF) {
    if (c == '\n')
      flush();
    else
      line.push_back(static_cast<char>(c));
  }
  // A last line without a newline still counts; a file that ends in a newline gives no extra empty
  // line.
  if (!line.empty()) flush();
  const bool failed = std::ferror(stream);
  // Taken before fclose, which may change errno. Standard input is left open, since this function
  // did not open it.
  const int error = errno;
  if (stream != stdin) std::fclose(stream);
  if (failed) usage_error(std::string("cannot read ") + what + " '" + path + "': " + std::strerror(error));
  return lines;
}

// Paths are appended as they stand, blanks inside them included, and a path listed twice is kept
// twice.
void read_list(const std::string& path, std::vector<std::string>* inputs) {
  for (std::string& line : read_lines(path, "list"))
    if (!line.empty()) inputs->push_back(std::move(line));
}

// A --ranges table: file, chain, first and last residue per line, separated
// by tabs (an empty chain field is the blank chain), or by blanks on a line
// without tabs. Blank lines and lines beginning with # are passed over.
void read_ranges(const std::string& path, Options* options, std::vector<std::string>* files) {
  const std::vector<std::string> lines = read_lines(path, "ranges");
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    // Only a # in the first column makes a comment; after leading blanks it is part of the first
    // field.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    std::vector<std::string> fields;
    // A single tab switches the whole line to tab separation, so blanks then belong to the fields
    // and file names may contain them.
    if (line.find('\t') != std::string::npos) {
      std::size_t at = 0;
      for (;;) {
        const std::size_t tab = line.find('\t', at);
        // Every tab ends a field, even an empty one: three tabs always give four fields, which is
        // how an empty chain can be written. On a line separated by blanks it cannot, as runs of
        // blanks count as one separator.
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
    } else {
      std::size_t at = 0;
      while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = line.find(' ', at);
        fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        // After the last field this is npos, from which the next search finds nothing, and the
        // loop ends.
        at = end;
      }
    }
    const std::string where = "ranges '" + path + "' line " + std::to_string(n + 1);
    if (fields.size() != 4 || fields[0].empty())
      usage_error(where + ": expected FILE, CHAIN, FIRST and LAST");
    Selection s;
    try {
      // The fields are put together as a range text so that --range and the tables share one
      // parser. That text, such as "A:5-9", also becomes the label of the row. Any error, a range
      // that ends before it starts included, is reported again with the table's line number.
      s = parse_range(fields[1] + ":" + fields[2] + "-" + fields[3]);
    } catch (const UsageError&) {
      usage_error(where + ": malformed residues '" + fields[2] + "' and '" + fields[3] + "'");
    }
    // The key is the path exactly as written, and it is looked up later with the input's own text:
    // "./a.pdb" does not find the ranges of "a.pdb".
    auto& ranges = options->file_ranges[fields[0]];
    // Tested before the push below, so a file is listed once, at its first line, even when its
    // lines are scattered over the table.
    if (ranges.empty()) files->push_back(fields[0]);
    ranges.push_back(s);
  }
}

// ------------------------------------------------------- the option table

enum class Group { HELICES, MODELS, SHAPE, RUN };

// What the actions of the options share during one scan. The members besides options hold what is
// needed only until parse_options returns.
struct Parsing {
  Options& options;
  Request request = Request::RUN;
  bool from_stdin = false;
  std::vector<std::string> table_files;  // files of --ranges, in table order
};

// One row per option. The actions are lambdas without captures, which convert to plain function
// pointers, so all they know comes through Parsing and the value.
struct OptionSpec {
  const char* long_name;
  char short_name;         // 0: long only
  const char* value_name;  // none: takes no value
  Group group;
  const char* help;  // lines after the first begin with '\n'
  void (*apply)(Parsing& parsing, const std::string& value);
};

// The order of the rows is the order of the help within each group, and a row's index is part of
// the value getopt_long returns for it. A new option needs only a row here, plus any check against
// other options at the end of parse_options.
const OptionSpec OPTIONS[] = {
    {"range", 0, "CHAIN:FIRST-LAST", Group::HELICES,
     "one residue range instead, such as A:47A-56\n(repeatable; CHAIN empty for a blank chain)",
     [](Parsing& p, const std::string& v) { p.options.selections.push_back(parse_range(v)); }},
    {"whole", 0, nullptr, Group::HELICES, "the whole file, as the quillax tool takes it",
     [](Parsing& p, const std::string&) {
       Selection s;
       s.whole = true;
       // Stands in for a range text as the label of the row and in error lines.
       s.text = "whole";
       p.options.selections.push_back(s);
     }},
    {"ranges", 0, "FILE", Group::HELICES,
     "each input's own ranges: FILE, CHAIN, FIRST, LAST\na line, tab-separated",
     [](Parsing& p, const std::string& v) { read_ranges(v, &p.options, &p.table_files); }},
    {"helices", 0, "records|assigned|auto", Group::HELICES,
     "the file's helix records, the helices assigned\nfrom its coordinates (Kabsch and Sander), or the\nrecords where it has any, else assigned (default:\nauto); adds the columns source and class",
     [](Parsing& p, const std::string& v) {
       std::string name = v;
       for (char& c : name) c = lower_case(c);
       if (name == "records")
         p.options.helix_source = HelixSource::RECORDS;
       else if (name == "assigned")
         p.options.helix_source = HelixSource::ASSIGNED;
       else if (name == "auto")
         p.options.helix_source = HelixSource::AUTO;
       else
         usage_error("unknown helix source '" + v + "' (records, assigned or auto)");
       // Set for any value given, so "--helices auto" chooses the same helices as the default but
       // adds the columns.
       p.options.source_columns = true;
     }},
    {"min-residues", 0, "N", Group::HELICES, "assigned helices of N residues or more (default: 4)",
     [](Parsing& p, const std::string& v) {
       int n;
       if (!parse_int(v, &n) || n < 1) usage_error("invalid number of residues '" + v + "'");
       p.options.min_residues = n;
     }},
    {"chain", 0, "NAME", Group::HELICES, "only the helix records of chain NAME (repeatable)",
     [](Parsing& p, const std::string& v) { p.options.chains.push_back(v); }},
    {"model", 0, "N", Group::MODELS, "the model numbered N in the file",
     [](Parsing& p, const std::string& v) {
       int n;
       // Zero and negative numbers are accepted, as the number is compared with the file's own
       // label.
       if (!parse_int(v, &n)) usage_error("invalid model number '" + v + "'");
       p.options.model = n;
     }},
    {"all-models", 0, nullptr, Group::MODELS, "every model, one row per helix and model",
     [](Parsing& p, const std::string&) { p.options.all_models = true; }},
    {"atoms", 0, "all|backbone|ca", Group::SHAPE,
     "the atoms of each axis (default: all, the atoms\nthe quillax tool takes)",
     [](Parsing& p, const std::string& v) { apply_shape_option("--atoms", v, &p.options.shape); }},
    {"geometry", 0, nullptr, Group::SHAPE,
     "add the helix's shape from its alpha carbons\n(HELANAL) and its fitted axis",
     [](Parsing& p, const std::string& v) { apply_shape_option("--geometry", v, &p.options.shape); }},
    {"local", 0, nullptr, Group::SHAPE, "one row per window of four alpha carbons instead",
     [](Parsing& p, const std::string& v) { apply_shape_option("--local", v, &p.options.shape); }},
    {"pairs", 0, nullptr, Group::SHAPE, "one row per pair of helices of a model instead",
     [](Parsing& p, const std::string& v) { apply_shape_option("--pairs", v, &p.options.shape); }},
    {"in-contact", 0, nullptr, Group::SHAPE, "with --pairs: only pairs with residues in contact",
     [](Parsing& p, const std::string& v) { apply_shape_option("--in-contact", v, &p.options.shape); }},
    {"reference-axis", 0, "X,Y,Z", Group::SHAPE, "add the tilt of each axis against that direction",
     [](Parsing& p, const std::string& v) {
       apply_shape_option("--reference-axis", v, &p.options.shape);
     }},
    {"format", 0, "tsv|csv|jsonl", Group::RUN, "output format (default: tsv)",
     [](Parsing& p, const std::string& v) {
       std::string name = v;
       for (char& c : name) c = lower_case(c);
       if (name == "tsv")
         p.options.format = Format::TSV;
       else if (name == "csv")
         p.options.format = Format::CSV;
       else if (name == "jsonl")
         p.options.format = Format::JSONL;
       else
         usage_error("unknown format '" + v + "' (tsv, csv or jsonl)");
     }},
    {"output", 'o', "FILE", Group::RUN, "write the table to FILE, whole or not at all",
     [](Parsing& p, const std::string& v) {
       // "-" is stored as the empty name below, so an empty name has to be refused first or it
       // would pass for "-".
       if (v.empty()) usage_error("option '--output' needs a file name");
       p.options.output = v == "-" ? "" : v;
     }},
    {"no-header", 0, nullptr, Group::RUN, "no header line",
     [](Parsing& p, const std::string&) { p.options.header = false; }},
    {"jobs", 'j', "N", Group::RUN, "work on N files at once (default: the cores)",
     [](Parsing& p, const std::string& v) {
       int n;
       // Zero is refused because parse_options takes a job count of 0 to mean that none was given.
       if (!parse_int(v, &n) || n < 1 || n > MAX_JOBS)
         usage_error("invalid number of jobs '" + v + "' (1 to " + std::to_string(MAX_JOBS) + ")");
       p.options.jobs = n;
     }},
    {"from", 0, "LIST", Group::RUN,
     "read more input paths from LIST, one a line\n(- for standard input)",
     [](Parsing& p, const std::string& v) {
       // Noted for the check at the end of parse_options: the list uses up standard input, which
       // then cannot be a structure as well.
       if (v == "-") p.from_stdin = true;
       read_list(v, &p.options.inputs);
     }},
    {"verbose", 'v', nullptr, Group::RUN, "show the library's progress and debug lines",
     [](Parsing& p, const std::string&) { p.options.verbose = true; }},
    {"help", 'h', nullptr, Group::RUN, "show this help and exit",
     [](Parsing& p, const std::string&) { p.request = Request::HELP; }},
    {"version", 'V', nullptr, Group::RUN, "show the version and exit",
     [](Parsing& p, const std::string&) { p.request = Request::VERSION; }},
};
constexpr int OPTION_COUNT = static_cast<int>(sizeof OPTIONS / sizeof OPTIONS[0]);

// getopt_long's value of the long form of OPTIONS[k]: above every byte, so
// that an error about a long option is told apart from one about a short.
constexpr int LONG_VALUE = 256;

// Gives null for an unknown character. In parse_options the character comes from getopt_long,
// which was given the short names of this same table.
const OptionSpec* short_option(int c) {
  for (const OptionSpec& o : OPTIONS)
    if (o.short_name != 0 && o.short_name == c) return &o;
  return nullptr;
}

// The options whose long name the word ("--name" or "--name=value")
// abbreviates; an exact name alone when there is one.
std::vector<const OptionSpec*> long_matches(const std::string& word) {
  // Drops the dashes and any value: "--mo=3" has its '=' at 4, so two characters from 2 on are
  // taken, "mo". The word must begin with two dashes.
  std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos
                                                                        : word.find('=') - 2);
  std::vector<const OptionSpec*> found;
  for (const OptionSpec& o : OPTIONS) {
    // Without this, "range" would also match "ranges" and look ambiguous.
    if (name == o.long_name) return {&o};
    if (std::strncmp(o.long_name, name.c_str(), name.size()) == 0) found.push_back(&o);
  }
  return found;
}

std::string shown_name(const OptionSpec& o) { return std::string("--") + o.long_name; }

}  // namespace

// Built from OPTIONS on each call, so the help follows the table by itself.
std::string usage_text() {
  std::string text =
      "Usage: quillax-helices [OPTIONS] FILE...\n"
      "Print the principal axis and the N- and C-terminal tips of every helix of\n"
      "each structure FILE, one row per helix, with a header line.\n"
      "A FILE of - is standard input.\n";
  const struct {
    Group group;
    const char* title;
  } groups[] = {{Group::HELICES, "Which helices (default: the file's helix records, else assigned ones):"},
                {Group::MODELS, "Models (default: the first):"},
                {Group::SHAPE, "Axes and the helix's shape:"},
                {Group::RUN, "Output and run:"}};
  constexpr std::size_t HELP_COLUMN = 32;
  for (const auto& g : groups) {
    text += std::string(g.group == Group::HELICES ? "\n" : "") + g.title + "\n";
    for (const OptionSpec& o : OPTIONS) {
      if (o.group != g.group) continue;
      // Both forms are six characters wide, so the long names line up.
      std::string left = o.short_name != 0 ? std::string("  -") + o.short_name + ", " : "      ";
      left += shown_name(o);
      if (o.value_name != nullptr) left += std::string(" ") + o.value_name;
      // At least two blanks follow the name. "--range CHAIN:FIRST-LAST" takes 30 characters with
      // its indent and just fits the column of 32; a longer one, such as that of --helices, pushes
      // its first help line to the right, while the lines after it still start at the column.
      left.resize(std::max(left.size() + 2, HELP_COLUMN), ' ');
      text += left;
      for (const char* c = o.help; *c != '\0'; ++c) {
        text += *c;
        if (*c == '\n') text += std::string(HELP_COLUMN, ' ');
      }
      text += '\n';
    }
  }
  text +=
      "\n"
      "Exit status: 0 when every input was read and every helix asked for gave\n"
      "its row (a protein without helices gives none), 1 when an input could\n"
      "not be read, held no atoms, or lacked a chain, range or model asked for\n"
      "(each failure named on standard error), 2 for a usage error.\n";
  return text;
}

Selection parse_range(const std::string& text) {
  const std::string malformed =
      "malformed range '" + text + "' (expected CHAIN:FIRST-LAST, such as A:47A-56)";
  Selection s;
  s.text = text;
  // The last colon splits the text, so a chain name may itself contain colons.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) usage_error(malformed);
  s.chain = text.substr(0, colon);
  std::size_t at = colon + 1;
  // For "A:47A-56" the first end is read from 2 and leaves at on the minus at 5; the second is
  // read from 6 and must stop at 8, the end of the text. Anything left over makes the range
  // malformed.
  bool ok = parse_residue(text, &at, &s.first_number, &s.first_insertion) && at < text.size() &&
            text[at] == '-';
  if (ok) {
    ++at;
    ok = parse_residue(text, &at, &s.last_number, &s.last_insertion) && at == text.size();
  }
  if (!ok) usage_error(malformed);
  // Equal ends are accepted: A:5-5 is a range of one residue.
  if (compare_residues(s.first_number, s.first_insertion, s.last_number, s.last_insertion) > 0)
    usage_error("range '" + text + "' ends before it starts");
  return s;
}

// Counts the processors this process may run on, which can be fewer than the machine has, and
// falls back on those online. The result is at least 1, even when both calls fail, so it can serve
// as a job count directly.
int core_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// Adds to the Options it is given, so the caller passes a fresh one. When the result is HELP or
// VERSION the scan stopped early and the final checks did not run, so the options are not fit for
// a run.
Request parse_options(int argc, char** argv, Options* options) {
  Parsing parsing{*options, Request::RUN, false, {}};
  // In order: input paths come back as they stand (value 1), so that they
  // keep their places among the paths of --from lists; missing values as ':'.
  std::string short_options = "-:";
  std::vector<option> long_options;
  for (int k = 0; k < OPTION_COUNT; ++k) {
    const OptionSpec& o = OPTIONS[k];
    const int has_arg = o.value_name != nullptr ? required_argument : no_argument;
    // With a null flag, getopt_long returns the last member, from which the row is found again as
    // OPTIONS[c - LONG_VALUE].
    long_options.push_back({o.long_name, has_arg, nullptr, LONG_VALUE + k});
    if (o.short_name != 0) {
      short_options += o.short_name;
      if (has_arg == required_argument) short_options += ':';
    }
  }
  // getopt_long finds the end of the array by this entry of zeros.
  long_options.push_back({nullptr, 0, nullptr, 0});

  // Keeps getopt_long from printing its own messages; errors are worded below instead.
  opterr = 0;
  optind = 0;  // a fresh scan (glibc), also when called again
  Options& o = *options;
  bool stdin_input = false;
  auto add_input = [&](const char* path) {
    o.inputs.push_back(path);
    if (o.inputs.back() == "-") stdin_input = true;
  };
  int c;
  while ((c = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) != -1) {
    const OptionSpec* spec = nullptr;
    if (c == 1) {
      add_input(optarg);
      continue;
    } else if (c >= LONG_VALUE) {
      spec = &OPTIONS[c - LONG_VALUE];
    } else if (c == ':') {
      // optopt holds the value of the option at fault: 256 or more for a long one, else the
      // character of a short one.
      const std::string name = optopt >= LONG_VALUE ? shown_name(OPTIONS[optopt - LONG_VALUE])
                                                    : std::string("-") + static_cast<char>(optopt);
      usage_error("option '" + name + "' needs a value");
    } else if (c == '?') {
      // A long option that is known but was given a value it does not take, such as "--pairs=3".
      if (optopt >= LONG_VALUE)
        usage_error("option '" + shown_name(OPTIONS[optopt - LONG_VALUE]) + "' takes no value");
      if (optopt != 0) usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
      // For a long name that is unknown or ambiguous, optopt is 0 and the scan has already stepped
      // past the word, so it is the one before optind.
      const std::string word = argv[optind - 1];
      const std::vector<const OptionSpec*> found = long_matches(word);
      if (found.size() > 1) {
        std::string names;
        for (const OptionSpec* o : found) names += (names.empty() ? "" : ", ") + shown_name(*o);
        usage_error("option '" + word + "' is ambiguous (" + names + ")");
      }
      usage_error("unknown option '" + word + "'");
    } else {
      spec = short_option(c);
    }
    spec->apply(parsing, optarg != nullptr && spec->value_name != nullptr ? optarg : "");
    // Help and version end the scan at once: mistakes in later words go unreported, while those in
    // earlier ones have already thrown.
    if (parsing.request != Request::RUN) return parsing.request;
  }
  // The words after "--".
  for (int i = optind; i < argc; ++i) add_input(argv[i]);
  bool whole = false;
  for (const Selection& s : o.selections) whole = whole || s.whole;
  // This and the checks below wait for the end of the scan, so the order of the options on the
  // command line makes no difference to them.
  check_shape_options(o.shape, whole);
  if (o.model && o.all_models) usage_error("options '--model' and '--all-models' exclude each other");
  if (!o.chains.empty() && !o.selections.empty())
    usage_error("option '--chain' goes with the helix records, not with '--range' or '--whole'");
  if (parsing.from_stdin && stdin_input)
    usage_error("standard input cannot be both a list of paths (--from -) and an input (-)");
  // Without input paths, the files of a --ranges table are the inputs.
  if (o.inputs.empty() && !parsing.from_stdin) o.inputs = parsing.table_files;
  // An empty list on standard input is no error: the run then has no inputs, and the files of a
  // --ranges table do not take their place. An empty list from a named file is refused when
  // nothing else gives an input.
  if (o.inputs.empty() && !parsing.from_stdin) usage_error("no input files");
  if (o.jobs == 0) o.jobs = core_count();
  return Request::RUN;
}

}  // namespace quillax::helices
