// Argument lists made from the input: the tool's option lookups, the
// environment expansion and the library's standard options (d_getopt and
// its forms, do_initialization and the reading of file arguments).
//
// Input: one option byte, then the words of the argument list separated by
// newlines or NUL bytes (the program name comes first by itself).
//   bits 0-2 the open mode of FileAfterOption, bit 3 its default path is
//   "-", bit 4 run do_initialization on the list, bit 5 then read the file
//   arguments.
// Paths never come from the input: words that a lookup would open are
// replaced by files of a scratch directory first.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/HandleOptions.hpp"
#include "common/utils.hpp"
#include "fuzz/harness.hpp"
#include "structure/commandline.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/reading_state.hpp"
#include "structure/readpdb.hpp"

extern char** environ;

namespace quillax::fuzz::options {

constexpr const char* NAME = "options";
constexpr std::size_t WORD_LIMIT = 256;
constexpr std::size_t NAME_LIMIT = 12;
constexpr std::size_t READ_WORD_LIMIT = 24;

inline std::string input_pdb;
inline std::string output_file;

inline void init() {
  warm_standard_streams();
  const char pdb[] =
      "ATOM      1  CA  ALA A   1       1.000   2.000   3.000  1.00  0.00\n"
      "ATOM      2  CA  ALA A   2       2.000   3.000   4.500  1.00  0.00\n"
      "ATOM      3  CA  ALA A   3       3.000   4.000   6.250  1.00  0.00\n";
  input_pdb = scratch_file("in.pdb", pdb, sizeof pdb - 1);
  output_file = scratch_dir() + "/out.txt";
  setenv("QXA", "a", 1);
  setenv("QXB", "/b/c", 1);
  setenv("QXNULL", "NULL", 1);
  setenv("QXEMPTY", "", 1);
  setenv("QXLONG", std::string(5000, 'x').c_str(), 1);
  setenv("QX-A", "dash", 1);
  setenv("QX A", "blank", 1);
  do_initialization(0, nullptr);
}

inline void reset() {
  e_argc = -1;
  e_argv = nullptr;
  next_file_argument = 1;
  give_warning = 0;
  debugging = 0;
  check_sulphur_bridges = 1;
  handle_missing_atom_definition = 2;
  distance_check = -1.0;
  residue_selection_argument = nullptr;
  residue_selection_file = nullptr;
  selection_argument = nullptr;
  reset_reading_state();
}

// Whether an expansion's result is a new string: not the caller's text or a
// tail of it, and not the environment's own text.
inline bool is_new(const char* result, const std::string& a, const std::string& b) {
  if (result == nullptr) return false;
  for (const std::string* s : {&a, &b})
    if (result >= s->c_str() && result <= s->c_str() + s->size()) return false;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr && eq + 1 == result) return false;
  }
  return true;
}

inline void release(const char* result, const std::string& a, const std::string& b) {
  if (is_new(result, a, b)) std::free(const_cast<char*>(result));
}

// A mutable argument list with a none after the last word.
struct ArgList {
  std::vector<std::string> words;
  std::vector<char*> pointers;
  explicit ArgList(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string& s : words) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
};

inline void run(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return;
  const int o = data[0];
  std::vector<std::string> words{"quillax"};
  std::string current;
  for (std::size_t i = 1; i < size && words.size() < WORD_LIMIT; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' || c == '\0') {
      words.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (words.size() < WORD_LIMIT && !current.empty()) words.push_back(current);

  ArgList list(words);
  const int argc = list.argc();
  const char* const* argv = list.argv();

  std::vector<std::string> names{"i", "", "w", std::string(1100, 'n')};
  for (std::size_t k = 1; k < words.size() && names.size() < NAME_LIMIT; ++k)
    if (words[k].size() > 0 && words[k][0] == '-') names.push_back(words[k].substr(1));

  for (const std::string& name : names) {
    const char* value = ReturnArgvMatch(argc, argv, name.c_str());
    if (value != nullptr) {
      bool from_list = false;
      for (int k = 2; k < argc; ++k) from_list = from_list || value == argv[k];
      if (!from_list) broken(NAME, "an option value that is not a word of the list");
    }
    ArgvMatch(argc, argv, name.c_str());
    StringAfterOption(argc, argv, name.c_str(), "in.pdb");
    DoubleAfterOption(argc, argv, name.c_str(), 2.5);
  }

  // File lookups open only files of the scratch directory.
  {
    static const char* const modes[8] = {"r", "w", "a", "", "r+", "x", nullptr, "rb"};
    const char* mode = modes[o & 7];
    const bool writes = mode != nullptr && mode[0] != '\0' && mode[0] != 'r';
    std::vector<std::string> safe = words;
    for (std::size_t k = 1; k < safe.size(); ++k)
      if (safe[k].empty() || safe[k][0] != '-') safe[k] = writes ? output_file : input_pdb;
    ArgList files(safe);
    const std::string& fallback = (o & 8) ? std::string("-") : (writes ? output_file : input_pdb);
    for (const std::string& name : names) {
      FILE* stream = FileAfterOption(files.argc(), files.argv(), name.c_str(), fallback.c_str(), mode);
      if (stream != nullptr && stream != stdin && stream != stdout) std::fclose(stream);
    }
  }

  static const std::string none;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    release(Expand1stEnvVar(w.c_str()), w, none);
    release(GetEnvAndJoin(w.c_str(), nullptr), w, none);
    release(GetEnvAndJoin(nullptr, w.c_str()), w, none);
    if (k + 1 < words.size()) release(GetEnvAndJoin(w.c_str(), words[k + 1].c_str()), w, words[k + 1]);
  }
  Expand1stEnvVar(nullptr);
  GetEnvAndJoin(nullptr, nullptr);

  // The library's own lookups read the list through its settings.
  e_argc = argc;
  e_argv = list.argv();
  next_file_argument = 1;
  for (const std::string& name : names) {
    d_getopt(name.c_str(), 0);
    d_getopt(name.c_str(), 1);
    command_line_arg(name.c_str());
    command_line_option(name.c_str());
    double_from_option(name.c_str(), 1.0);
  }
  initialize_selection();
  if (next_file_argument < 1 || next_file_argument > argc + 1) broken(NAME, "file arguments start outside the list");

  if (o & 16) {
    // Dictionary paths and file arguments name scratch files only.
    // Reading file arguments merges each into the ones before (quadratic in
    // their number): a short list is enough there.
    std::vector<std::string> safe = words;
    if ((o & 32) && safe.size() > READ_WORD_LIMIT) safe.resize(READ_WORD_LIMIT);
    for (std::size_t k = 1; k < safe.size(); ++k) {
      if (safe[k] == "-a" || safe[k] == "-r") safe[k] = "-x";
      else if (safe[k].empty() || safe[k][0] != '-') safe[k] = input_pdb;
    }
    ArgList init_list(safe);
    do_initialization(init_list.argc(), init_list.argv());
    if (o & 32) {
      if (StructureFile* f = read_next_file_checked(0)) free_file_records(f);
      if (StructureFile* f = read_all_files(0)) free_file_records(f);
      if (StructureFile* f = read_next_file_and_check(0)) free_file_records(f);
    }
  }
}

inline constexpr Target target{NAME, init, run, reset};

}  // namespace quillax::fuzz::options
