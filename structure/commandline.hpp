// Library set-up from the standard options, and reading of file arguments.
#pragma once
#pragma GCC visibility push(default)

#include "records.hpp"

namespace quillax {

// Library settings, with their initial values in commandline.cpp.
extern int e_argc;
extern char** e_argv;
extern int next_file_argument;
extern int debugging;
extern int check_sulphur_bridges;
extern double distance_check;
extern int read_nmr_files;
extern char* residue_selection_argument;
extern char* residue_selection_file;
extern char* selection_argument;

void do_initialization(int argc, char** argv);
char* d_getopt(const char* name, int takes_value);
char* command_line_arg(const char* name);
int command_line_option(const char* name);
double double_from_option(const char* name, double default_value);
void initialize_selection();
void print_options_message();
StructureFile* read_next_file(int options);
StructureFile* read_next_file_checked(int options);
StructureFile* read_next_file_and_check(int options);
StructureFile* read_all_files(int options);

}  // namespace quillax

#pragma GCC visibility pop
