/*
 * Holds the process-wide pieces behind the library_call template: the lock, the capture limit, the
 * exception type and the step that follows a call. A fatal report travels as a thrown FatalReport,
 * is caught in the template, and becomes a Python exception in finish_call once the GIL is held
 * again. initialize_library must therefore run before other calls, since it creates that exception
 * type and installs the throwing exit routine.
 */
#include "library_call.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/call-exit.hpp"
#include "structure/Ninit.hpp"

namespace quillax::python {

namespace {

// Atomic because capture_limit reads it inside library_call with the GIL released, while another
// thread may be changing it through set_verbose.
std::atomic<bool> verbose_output{false};

// Without verbose output only the end of the text matters (the report comes
// last): a call that writes more keeps its last part.
constexpr std::size_t QUIET_CAPTURE_LIMIT = std::size_t{1} << 20;

// quillax.Error; one reference kept for the life of the process.
PyObject* error_type = nullptr;

// The text as Python text: UTF-8 where it is, other bytes escaped.
py::str text_object(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                           "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace

std::size_t captured_size() {
  const MessageCapture* capture = MessageCapture::active();
  return capture != nullptr ? capture->size() : 0;
}

std::string captured_since(std::size_t mark) {
  const MessageCapture* capture = MessageCapture::active();
  return capture != nullptr ? capture->since(mark) : std::string();
}

std::size_t capture_limit() { return verbose_output ? 0 : QUIET_CAPTURE_LIMIT; }

std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool set_verbose(bool on) { return verbose_output.exchange(on); }

void initialize_library(py::module_& module) {
  py::object runtime_error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
  py::dict namespace_;
  namespace_["__module__"] = "quillax";
  namespace_["__doc__"] =
      "A fatal report of the Quillax library.\n\n"
      "The message is the report's text as the library writes it (for example\n"
      "\"serious error: ... [ ... ]\"); `status` is the exit status the report\n"
      "would have ended a program with: 100 for the structure library, 1 for\n"
      "the numeric layer. The module keeps working after it.";
  namespace_["status"] = py::none();
  error_type = PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", "Error",
                                     py::make_tuple(runtime_error).ptr(), namespace_.ptr());
  if (error_type == nullptr) throw py::error_already_set();
  module.attr("Error") = py::reinterpret_borrow<py::object>(error_type);

  // Installed before the first library call and after error_type is set, so that a fatal report
  // during the set-up itself is also thrown and can be raised as quillax.Error.
  set_exit_routine(throw_fatal_report);
  library_call([] { default_initialization(); });
}

std::string report_text(const std::string& captured, int status) {
  std::string text = fatal_report_text(captured);
  if (text.empty()) {
    // A report in another form: its last line.
    std::size_t end = captured.find_last_not_of('\n');
    // For "a\nb\n" end is 2, the line end before it is at 1, begin becomes 2 and the text is "b".
    // A capture of line ends alone leaves text empty, and the status sentence below is used.
    if (end != std::string::npos) {
      std::size_t begin = captured.rfind('\n', end);
      begin = begin == std::string::npos ? 0 : begin + 1;
      text = captured.substr(begin, end + 1 - begin);
    }
    while (!text.empty() && text.back() == '\r') text.pop_back();
  }
  if (text.empty()) text = "the library ended the operation with status " + std::to_string(status);
  return text;
}

void finish_call(const std::string& captured, const FatalReport* report) {
  if (verbose_output && !captured.empty()) {
    py::object err = py::module_::import("sys").attr("stderr");
    if (!err.is_none()) {
      err.attr("write")(text_object(captured));
      err.attr("flush")();
    }
  }
  if (report == nullptr) return;
  const std::string text = report_text(captured, report->status);
  py::object error = py::reinterpret_borrow<py::object>(error_type)(text_object(text));
  // The instance is built by hand so that status can be set on it before PyErr_SetObject raises
  // that same object.
  error.attr("status") = report->status;
  PyErr_SetObject(error_type, error.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_os_error(int error, py::object path_object) {
  // The Python call below takes the error from errno, so it is set directly before.
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path_object.ptr());
  throw py::error_already_set();
}

}  // namespace quillax::python
