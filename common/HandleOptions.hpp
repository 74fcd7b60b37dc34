// Command-line option lookups and environment expansion of a leading
// variable. Every lookup echoes its outcome on standard error. Options are
// matched as whole words ("-" and the name), case-sensitively, and the last
// occurrence wins; texts of any length are handled.
#pragma once
#pragma GCC visibility push(default)

#include <cstdio>

namespace quillax {

// The word after the last matching option word among positions 1 to
// argc-2 (the last word has nothing after it), or none. No echo.
const char* ReturnArgvMatch(int argc, const char* const* argv, const char* name);
// 1 if the option word occurs at positions 1 to argc-1, else 0.
int ArgvMatch(int argc, const char* const* argv, const char* name);
// The option's word itself, else the caller's default pointer.
const char* StringAfterOption(int argc, const char* const* argv, const char* name,
                              const char* default_text);
// The path of the option (else the default) opened with the mode. A path
// beginning with "-" gives stdin for a mode starting with r, stdout for one
// starting with w, and none for any other mode. None when the open fails.
FILE* FileAfterOption(int argc, const char* const* argv, const char* name,
                      const char* default_path, const char* mode);
double DoubleAfterOption(int argc, const char* const* argv, const char* name,
                         double default_value);
// The value of the variable followed by rest. A new string (release it with
// free) when the variable is set and a rest is given; the environment's own
// text when set without a rest; else the rest itself (none for none).
const char* GetEnvAndJoin(const char* name, const char* rest);
// Expands a variable at the very start of the text ("$NAME", leading "{"
// dropped), through GetEnvAndJoin; the text or a tail of it when nothing is
// joined. None for none, without an echo.
const char* Expand1stEnvVar(const char* text);

}  // namespace quillax

#include "../text/myawk.hpp"

// Key-file lookups: a key line holds the key as its first field and the value
// as its second. Every lookup starts again from the first line of the file.
namespace quillax {

// A new copy of the value (the caller frees it), else the caller's default.
const char* StringAfterKeyInDB(LineTokenizer* record, const char* key, const char* default_text);
double DoubleAfterKeyInDB(LineTokenizer* record, const char* key, double default_value);

}  // namespace quillax

#pragma GCC visibility pop
