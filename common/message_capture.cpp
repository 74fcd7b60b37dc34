#include "common/message_capture.hpp"

#include <cstdio>
#include <new>

namespace quillax {

namespace {

MessageCapture* innermost = nullptr;

ssize_t capture_write(void* /*cookie*/, const char* data, std::size_t size) {
  if (innermost != nullptr) innermost->append(data, size);
  return static_cast<ssize_t>(size);
}

// The stream that stands in for stderr while a capture lives: one for the
// whole process, unbuffered, so that every write reaches the capture at once.
FILE* capture_stream() {
  static FILE* const stream = [] {
    cookie_io_functions_t functions{};
    functions.write = capture_write;
    FILE* made = fopencookie(nullptr, "w", functions);
    if (made == nullptr) throw std::bad_alloc();
    std::setvbuf(made, nullptr, _IONBF, 0);
    return made;
  }();
  return stream;
}

}  // namespace

MessageCapture::MessageCapture(std::size_t limit)
    : limit_(limit), outer_(innermost), saved_stderr_(stderr) {
  FILE* stream = capture_stream();
  std::fflush(stderr);
  // glibc's stderr is an ordinary variable that may be assigned: the
  // library writes through it, so its messages reach the capture.
  stderr = stream;
  innermost = this;
}

MessageCapture::~MessageCapture() {
  stderr = saved_stderr_;
  innermost = outer_;
}

MessageCapture* MessageCapture::active() { return innermost; }

void MessageCapture::append(const char* data, std::size_t size) {
  text_.append(data, size);
  if (limit_ != 0 && text_.size() > limit_) {
    const std::size_t drop = text_.size() - limit_ / 2;
    text_.erase(0, drop);
    dropped_ += drop;
  }
}

std::string MessageCapture::since(std::size_t mark) const {
  if (mark >= size()) return std::string();
  const std::size_t from = mark > dropped_ ? mark - dropped_ : 0;
  return text_.substr(from);
}

}  // namespace quillax
