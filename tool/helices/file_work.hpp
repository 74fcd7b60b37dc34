// The work of quillax-helices on one input: read it (the first model, one
// model or all), find the helices asked for, and make their rows and error
// lines.
#pragma once

#include <cstdio>
#include <string>

#include "tool/helices/options.hpp"
#include "tool/helices/table.hpp"

namespace quillax::helices {

struct FileResult {
  std::string rows;
  std::string errors;    // error lines, each naming the file
  std::string messages;  // the library's messages, shown with -v
  bool failed = false;
  // A fatal report ended a read: what the read had built is lost to this
  // process, so a worker hands its next inputs on and a fresh one starts.
  bool fatal_read = false;
};

// Works on one input. The library is set up, and its exit routine throws
// FatalReport.
FileResult process_file(const Options& options, const Table& table, const std::string& input);

// An error line: the command's name and the text, in which backslashes and
// control characters are escaped (\\, \n, \t, \r, \xHH) so that every
// failure stays one line whatever the names in it.
std::string error_line(const std::string& text);
// The same for another command of the same conventions.
std::string error_line(const char* program, const std::string& text);

// Writes a result: rows to the output, then (flushed in that order) its
// messages with -v and its error lines to standard error.
class ResultPrinter {
 public:
  ResultPrinter(FILE* out, bool verbose) : out_(out), verbose_(verbose) {}
  void print(const FileResult& result);
  bool failed() const { return failed_; }

 private:
  FILE* out_;
  bool verbose_;
  bool failed_ = false;
};

// Sets the library up once, before any worker starts (they share the
// dictionaries it builds), quiet unless verbose; makes its fatal reports
// throw; and buffers standard error, whose lines the command flushes file
// by file.
void set_up_library(bool verbose);

}  // namespace quillax::helices
