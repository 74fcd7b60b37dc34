#include "library_call.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/call-exit.hpp"
#include "structure/Ninit.hpp"

namespace quillax::python {

namespace {

std::atomic<bool> verbose_output{false};

// What a call wrote to stderr; set by StderrCapture for the call's length.
std::string* capture_target = nullptr;

// Without verbose output only the end of the text matters (the report comes
// last): a call that writes more keeps its last part.
constexpr std::size_t QUIET_CAPTURE_LIMIT = std::size_t{1} << 20;

ssize_t capture_write(void* /*cookie*/, const char* data, std::size_t size) {
  if (capture_target != nullptr) {
    capture_target->append(data, size);
    if (!verbose_output && capture_target->size() > QUIET_CAPTURE_LIMIT)
      capture_target->erase(0, capture_target->size() - QUIET_CAPTURE_LIMIT / 2);
  }
  return static_cast<ssize_t>(size);
}

// The stream that stands in for stderr during calls; open for the whole
// process, unbuffered, so that every write reaches the text at once.
FILE* capture_stream = nullptr;

// quillax.Error; one reference kept for the life of the process.
PyObject* error_type = nullptr;

// The text as Python text: UTF-8 where it is, other bytes escaped.
py::str text_object(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                           "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

[[noreturn]] void throwing_exit(int status) { throw FatalReport{status}; }

}  // namespace

std::size_t captured_size() { return capture_target != nullptr ? capture_target->size() : 0; }

std::string captured_since(std::size_t mark) {
  if (capture_target == nullptr) return std::string();
  return mark < capture_target->size() ? capture_target->substr(mark) : std::string();
}

std::mutex& library_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool set_verbose(bool on) { return verbose_output.exchange(on); }

StderrCapture::StderrCapture(std::string& text) : saved_(stderr) {
  capture_target = &text;
  // glibc's stderr is an ordinary variable that may be assigned; only the
  // library's C stdio writes go through it, never Python's own sys.stderr.
  stderr = capture_stream;
}

StderrCapture::~StderrCapture() {
  stderr = saved_;
  capture_target = nullptr;
}

void initialize_library(py::module_& module) {
  cookie_io_functions_t functions{};
  functions.write = capture_write;
  capture_stream = fopencookie(nullptr, "w", functions);
  if (capture_stream == nullptr) throw std::runtime_error("quillax: no stream for the library's messages");
  std::setvbuf(capture_stream, nullptr, _IONBF, 0);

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

  set_exit_routine(throwing_exit);
  library_call([] { default_initialization(); });
}

std::string report_text(const std::string& captured, int status) {
  static const char* const starts[] = {"serious error: ", "Run-time error..."};
  std::size_t found = std::string::npos;
  for (const char* start : starts) {
    for (std::size_t at = captured.rfind(start); at != std::string::npos;
         at = at == 0 ? std::string::npos : captured.rfind(start, at - 1)) {
      if (at == 0 || captured[at - 1] == '\n') {
        if (found == std::string::npos || at > found) found = at;
        break;
      }
    }
  }
  std::string text;
  if (found != std::string::npos) {
    text = captured.substr(found);
  } else {
    // A report in another form: its last line.
    std::size_t end = captured.find_last_not_of('\n');
    if (end != std::string::npos) {
      std::size_t begin = captured.rfind('\n', end);
      text = captured.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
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
  error.attr("status") = report->status;
  PyErr_SetObject(error_type, error.ptr());
  throw py::error_already_set();
}

}  // namespace quillax::python
