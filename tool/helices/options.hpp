// The command line of quillax-helices: which files, which helices, which
// models, the output and the run. The options are declared in one table
// (options.cpp), from which the parser and the help text are made.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tool/helices/shape_options.hpp"

namespace quillax::helices {

inline constexpr const char* PROGRAM = "quillax-helices";
inline constexpr int MAX_JOBS = 1024;

enum class Format { TSV, CSV, JSONL };

// Where the helices of a file come from without --range or --whole: its
// helix records, the secondary structure assigned from its coordinates, or
// the records where the file has any and else the assignment.
enum class HelixSource { RECORDS, ASSIGNED, AUTO };

// One --range (or a row of --ranges) or --whole, in command-line order.
struct Selection {
  bool whole = false;
  std::string text;   // the range as given: the helix id of its rows
  std::string chain;  // chain name; empty for a blank chain
  int first_number = 0;
  char first_insertion = ' ';
  int last_number = 0;
  char last_insertion = ' ';
};

struct Options {
  std::vector<std::string> inputs;
  std::vector<Selection> selections;  // --range and --whole
  // Ranges of --ranges by input path as the table gives it.
  std::map<std::string, std::vector<Selection>> file_ranges;
  std::vector<std::string> chains;  // --chain: helix records of these chains only
  HelixSource helix_source = HelixSource::AUTO;
  int min_residues = 4;         // assigned helices shorter than this give no row
  bool source_columns = false;  // --helices given: the columns source and class
  Format format = Format::TSV;
  std::optional<int> model;
  bool all_models = false;
  int jobs = 0;  // the cores when not given
  bool verbose = false;
  bool header = true;
  std::string output;  // -o: a file written whole at the end; empty: standard output
  ShapeOptions shape;
};

// What the command line asks for.
enum class Request { RUN, HELP, VERSION };

// Reads the command line into options (the lists of --from and the tables
// of --ranges too). Throws UsageError. Help and version are asked for by
// the first of them met.
Request parse_options(int argc, char** argv, Options* options);

// The help text.
std::string usage_text();

// One range, CHAIN:FIRST-LAST (insertion codes as in A:47A-56). Throws
// UsageError.
Selection parse_range(const std::string& text);

// The cores this process may run on.
int core_count();

}  // namespace quillax::helices
