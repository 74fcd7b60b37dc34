// Calls into the library from Python: one at a time, without the GIL, with
// the library's messages captured and its fatal reports turned into the
// Python exception quillax.Error.
//
// The library's state (dictionaries, settings, reading state, neighbour grid,
// record pool) is process-wide, so every call holds one process-wide lock.
// While a call runs, the library's messages (common/messages.hpp) go into a
// capture buffer: its progress and debug lines are shown (on sys.stderr,
// after the call) only when verbose output is on, and the text of a fatal
// report becomes the exception's message. The library's exit routine throws
// instead of ending the process.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "common/fatal_report.hpp"
#include "common/message_capture.hpp"

namespace quillax::python {

namespace py = pybind11;

// Sets the library up (built-in dictionaries, default settings) and installs
// the exit routine and the capture stream; creates quillax.Error in the module.
void initialize_library(py::module_& module);

// Raises the OSError (FileNotFoundError, PermissionError, ...) of an errno
// value for a path.
[[noreturn]] void raise_os_error(int error, py::object path_object);

// Verbose output: the captured lines go to sys.stderr after each call.
bool set_verbose(bool on);

// The lock every call into the library holds.
std::mutex& library_mutex();

// The capture of a call's messages: everything when verbose, else the last
// part (a fatal report comes last).
std::size_t capture_limit();

// What the running call has written as messages: its size now, and the text
// from an earlier size on. Only inside a call's work.
std::size_t captured_size();
std::string captured_since(std::size_t mark);

// After a call: shows the captured text when verbose, and raises quillax.Error
// for a fatal report. Needs the GIL.
void finish_call(const std::string& captured, const FatalReport* report);

// The fatal report's text within the messages a call wrote: from the start
// of the last report line to the end, without the final line end.
std::string report_text(const std::string& captured, int status);

// Runs work() under the library lock with the GIL released and the messages
// captured; gives its result. Call with the GIL held.
template <class Work>
auto library_call(Work&& work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  std::string captured;
  FatalReport report{0};
  bool failed = false;
  if constexpr (std::is_void_v<Result>) {
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(library_mutex());
      MessageCapture capture(capture_limit());
      try {
        work();
      } catch (const FatalReport& fatal) {
        report = fatal;
        failed = true;
      }
      captured = capture.text();
    }
    finish_call(captured, failed ? &report : nullptr);
  } else {
    Result result{};
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(library_mutex());
      MessageCapture capture(capture_limit());
      try {
        result = work();
      } catch (const FatalReport& fatal) {
        report = fatal;
        failed = true;
      }
      captured = capture.text();
    }
    finish_call(captured, failed ? &report : nullptr);
    return result;
  }
}

}  // namespace quillax::python
