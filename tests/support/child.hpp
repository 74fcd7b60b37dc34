// Test helpers: run code in a child process or capture what it writes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace quillax::test {

struct ChildResult {
  bool exited = false;  // ended through exit (not a signal)
  int status = -1;      // exit status when exited, else the signal number
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

// Runs body in a forked child with standard input fed from stdin_text and
// standard output and error captured whole. A body that returns ends the
// child with status 0.
ChildResult run_in_child(const std::function<void()>& body, const std::string& stdin_text = "");

// Runs a program with the given arguments (argv[0] included), extra
// environment entries ("NAME=value", or "NAME" alone to remove it) and
// standard input, in the given working directory (empty: the current one).
ChildResult run_program(const std::vector<std::string>& argv,
                        const std::vector<std::string>& env = {},
                        const std::string& stdin_text = "", const std::string& cwd = "");

// Runs body in this process and gives what it wrote to standard error or
// standard output (the C streams and the file descriptors both).
std::string capture_stderr(const std::function<void()>& body);
std::string capture_stdout(const std::function<void()>& body);

// What body writes to a temporary stream it is given.
std::string written_to_stream(const std::function<void(FILE*)>& body);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
// Path of a file of the source tree, from its root (for example
// "examples/helix.pdb").
std::string source_path(const std::string& relative);
// Path of the built tool.
std::string tool_path();
// Path of the built quillax-helices command.
std::string helices_path();
// Path of a built example program (examples/NAME.cpp).
std::string example_path(const std::string& name);
// A new empty directory under the temporary folder ($TMPDIR, else /tmp),
// removed with everything in it when the process that made it ends.
std::string make_temp_dir();

}  // namespace quillax::test
