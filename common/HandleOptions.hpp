// Command-line option lookups and environment expansion of a leading
// variable. Every lookup echoes its outcome on standard error.
#pragma once

#include <cstdio>

namespace quillax {

const char* ReturnArgvMatch(int argc, const char* const* argv, const char* name);
int ArgvMatch(int argc, const char* const* argv, const char* name);
const char* StringAfterOption(int argc, const char* const* argv, const char* name,
                              const char* default_text);
FILE* FileAfterOption(int argc, const char* const* argv, const char* name,
                      const char* default_path, const char* mode);
double DoubleAfterOption(int argc, const char* const* argv, const char* name,
                         double default_value);
const char* GetEnvAndJoin(const char* name, const char* rest);
const char* Expand1stEnvVar(const char* text);

}  // namespace quillax
