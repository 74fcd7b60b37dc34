// The command line of quillax-helices: which files, which helices, which
// models, the output format and the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tool/helices/shape_options.hpp"

namespace quillax::helices {

inline constexpr const char* PROGRAM = "quillax-helices";
inline constexpr int MAX_JOBS = 1024;

// The help text.
extern const char* const USAGE;

enum class Format { TSV, CSV, JSONL };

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
  Format format = Format::TSV;
  std::optional<int> model;
  bool all_models = false;
  int jobs = 0;  // the cores when not given
  bool verbose = false;
  ShapeOptions shape;
};

// A command line that cannot be run; the message names the word.
struct UsageError {
  std::string message;
};

// What the command line asks for.
enum class Request { RUN, HELP, VERSION };

// Reads the command line into options (the lists of --from too). Throws
// UsageError. Help and version are asked for by the first of them met.
Request parse_options(int argc, char** argv, Options* options);

// One --range argument, CHAIN:FIRST-LAST (insertion codes as in A:47A-56).
// Throws UsageError.
Selection parse_range(const std::string& text);

// The cores this process may run on.
int core_count();

}  // namespace quillax::helices
