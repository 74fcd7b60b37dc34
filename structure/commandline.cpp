/*
 * Finds options in the stored argument list and turns the remaining words into structure files.
 * do_initialization stores the list, looks up the standard options and passes the residue
 * definitions on; the read functions then take file arguments from next_file_argument onwards.
 * Option lookups share that position and move it past what they match, so they belong before the
 * first file is read.
 */
#include "structure/commandline.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/call-exit.hpp"
#include "common/utils.hpp"
#include "structure/Ninit.hpp"
#include "structure/manipulate.hpp"
#include "structure/read_residue.hpp"
#include "structure/readpdb.hpp"

namespace quillax {

// With -1 here and a null list, lookups and file reads find nothing until do_initialization has
// run.
int e_argc = -1;
char** e_argv = nullptr;
int next_file_argument = 1;
int debugging = 0;
int check_sulphur_bridges = 1;
double distance_check = -1.0;
int read_nmr_files = 0;
char* residue_selection_argument = nullptr;
char* residue_selection_file = nullptr;
char* selection_argument = nullptr;

namespace {

// Option names are compared on at most this many characters.
constexpr std::size_t OPTION_NAME_LENGTH = 8;

const char* const options_message =
    "Standard options are : \n"
    "-a   atoms_types    :  atom_types is a file name contain definitions of atom types. \n"
    "-r   residues       :  residues is a file name contain residue definitions.\n"
    "-R      :  use the radii from the original Orvane code ( as opposed to QMT values).\n"
    "-d  debug           : set the dbugging switch to debug\n"
    "-s    : set selection by atoms, directly or from a file. \n"
    "-resi : set selection by residue. \n"
    "-resf : set selection by residue from a file. \n"
    "-sscheck arg :  check ss bonds : 0)not check, 1)if no SSBOND records, 2)always\n"
    "-dicheck arg  : set the distance check used by volume \n"
    "-h    : print this message \n"
    " ";

// The word at a position of the argument list, or none past its end.
char* argument_at(int position) {
  if (e_argv == nullptr || position < 0 || position >= e_argc) return nullptr;
  return e_argv[position];
}

}  // namespace

// The first match wins, and the result points into the argument list itself, not a copy. Names
// shorter than eight characters must match in full, since the terminator is compared too; from
// eight on, later characters are ignored, so "-residues2" matches "residues".
char* d_getopt(const char* name, int takes_value) {
  if (e_argv == nullptr) return nullptr;
  for (int i = 1; i < e_argc; ++i) {
    char* word = e_argv[i];
    if (word == nullptr) break;  // a list shorter than its count
    if (word[0] != '-') continue;
    if (word[1] == '-') {
      // "--..." ends the options; the file arguments start after it.
      next_file_argument = i + 1;
      // Options placed after this word are not seen by any lookup.
      return nullptr;
    }
    if (std::strncmp(word + 1, name, OPTION_NAME_LENGTH) != 0) continue;
    if (takes_value) {
      // The position is only raised here, so lookup order does not matter: for "-a types x.pdb", i
      // is 1 and the position becomes 3, the file.
      if (next_file_argument < i + 2) next_file_argument = i + 2;
      // Null when the option is the last word, which callers cannot tell from an absent option.
      return argument_at(i + 1);
    }
    if (next_file_argument < i + 1) next_file_argument = i + 1;
    return word;
  }
  return nullptr;
}

char* command_line_arg(const char* name) { return d_getopt(name, 1); }

int command_line_option(const char* name) { return d_getopt(name, 0) != nullptr ? 1 : 0; }

// The default applies only when no value is found; text that is not a number gives 0.
double double_from_option(const char* name, double default_value) {
  const char* value = command_line_arg(name);
  return value != nullptr ? std::strtod(value, nullptr) : default_value;
}

void initialize_selection() {
  residue_selection_argument = command_line_arg("residues");
  residue_selection_file = command_line_arg("resfile");
  selection_argument = command_line_arg("s");
}

void print_options_message() { std::printf("%s", options_message); }

void do_initialization(int argc, char** argv) {
  e_argv = argv;
  e_argc = argc;
  int default_radii = 1;
  const char* types_path = nullptr;
  const char* residues_path = nullptr;
  if (argc > 0) {
    // Handled first, so a help request ends before any definitions are loaded.
    if (command_line_option("h")) {
      print_options_message();
      call_exit(0);
    }
    types_path = command_line_arg("a");
    residues_path = command_line_arg("r");
    // Matching is case-sensitive: "-R" clears this flag, while "-r" names a file.
    if (command_line_option("R")) default_radii = 0;
    if (command_line_option("w")) give_warning = 1;
    if (const char* value = command_line_arg("d")) debugging = text_to_int(value);
  }
  if (const char* value = command_line_arg("sscheck")) check_sulphur_bridges = text_to_int(value);
  if (const char* value = command_line_arg("missing"))
    handle_missing_atom_definition = text_to_int(value);
  if (const char* value = command_line_arg("dicheck")) distance_check = std::strtod(value, nullptr);
  initialize_selection();
  initial_residues(types_path, residues_path, default_radii);
}

// The position advances even if opening fails, which lets the checked variants tell a bad file
// from an exhausted list.
StructureFile* read_next_file(int options) {
  if (next_file_argument >= e_argc) return nullptr;
  char* word = argument_at(next_file_argument);
  ++next_file_argument;
  if (word == nullptr) return nullptr;
  return open_and_read_pdb(word, options);
}

StructureFile* read_next_file_checked(int options) {
  int position = next_file_argument;
  StructureFile* file = read_next_file(options);
  if (file == nullptr && next_file_argument != position) {
    const char* word = argument_at(position);
    serious_error(REPORT_TEXT, "Failed to open input", word != nullptr ? word : "");
  }
  return file;
}

StructureFile* read_next_file_and_check(int options) {
  int position = next_file_argument;
  StructureFile* file = read_next_file_checked(options);
  // An unmoved position means no argument was left; a failed open was already reported by the
  // inner call.
  if (file == nullptr && next_file_argument == position)
    serious_error(REPORT_TEXT, "Failed to open input", "No argument");
  return file;
}

// Reading stops at the first null, whether the list ended or a file failed, so arguments after a
// failed one stay unread.
StructureFile* read_all_files(int options) {
  StructureFile* collected = read_next_file(options);
  if (collected == nullptr) return nullptr;
  while (StructureFile* further = read_next_file(options))
    collected = merge_files_and_purge(collected, further);
  return collected;
}

}  // namespace quillax
