/*
 * Turns a fatal report into a C++ exception for the length of a scope and finds its text in
 * collected messages. The guard object replaces the process-wide exit routine and restores the one
 * it saved, so nested guards must end in reverse order.
 */
#include "common/fatal_report.hpp"

namespace quillax {

void throw_fatal_report(int status) { throw FatalReport{status}; }

FatalReportsThrow::FatalReportsThrow() : saved_routine_(current_exit_routine()) {
  set_exit_routine(throw_fatal_report);
}

FatalReportsThrow::~FatalReportsThrow() { set_exit_routine(saved_routine_); }

namespace {

// Where the last line that begins with start begins, or npos.
std::size_t last_line_start(const std::string& text, const char* start) {
  // A match in mid-line is passed over and the search resumes one character before it.
  for (std::size_t at = text.rfind(start); at != std::string::npos;
       at = at == 0 ? std::string::npos : text.rfind(start, at - 1))
    if (at == 0 || text[at - 1] == '\n') return at;
  return std::string::npos;
}

}  // namespace

std::string fatal_report_text(const std::string& messages) {
  std::size_t found = std::string::npos;
  for (const char* start : {"serious error: ", "Run-time error..."}) {
    const std::size_t at = last_line_start(messages, start);
    // The later report wins: starts at offsets 10 and 40 give 40.
    if (at != std::string::npos && (found == std::string::npos || at > found)) found = at;
  }
  if (found == std::string::npos) return std::string();
  std::string text = messages.substr(found);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string fatal_report_line(const std::string& messages) {
  std::string text = fatal_report_text(messages);
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

}  // namespace quillax
