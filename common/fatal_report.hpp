// Fatal reports that end one operation instead of the process: a throwing
// exit routine, installed for a scope, and the report's text picked out of
// the library's messages.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>
#include <string>

#include "call-exit.hpp"

namespace quillax {

// Thrown by throw_fatal_report: the status the report would have ended the
// process with (100 for the structure library, 1 for the numeric layer).
struct FatalReport {
  int status;
};

// An exit routine (see set_exit_routine) that throws FatalReport.
[[noreturn]] void throw_fatal_report(int status);

// Installs throw_fatal_report for its lifetime and puts the routine that
// was installed before back afterwards.
class FatalReportsThrow {
 public:
  FatalReportsThrow();
  ~FatalReportsThrow();
  FatalReportsThrow(const FatalReportsThrow&) = delete;
  FatalReportsThrow& operator=(const FatalReportsThrow&) = delete;

 private:
  ExitRoutine saved_routine_;
};

// The last fatal report in a text of library messages: from the start of
// the last line that begins "serious error: " or "Run-time error..." to the
// end, without the final line ends. Empty when there is none.
std::string fatal_report_text(const std::string& messages);

// The report as one line: its line ends become blanks ("Run-time
// error... Too many iterations in routine jacobi").
std::string fatal_report_line(const std::string& messages);

}  // namespace quillax

#pragma GCC visibility pop
