// The library's messages (progress, debug, warnings and fatal reports; see
// messages.hpp) collected in memory for a while, so that a caller can show
// them, drop them, or take a fatal report's text from them.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>
#include <string>

#include "messages.hpp"

namespace quillax {

// While it lives, the library's messages go into its text instead of where
// they went before, which is put back afterwards. Captures nest: the
// innermost one collects. Not for use from several threads at once (the
// library's state is process-wide anyway).
class MessageCapture {
 public:
  // limit 0 keeps everything. Otherwise, once more than limit bytes are
  // held, the oldest are dropped and the last limit / 2 kept (a fatal
  // report comes last).
  explicit MessageCapture(std::size_t limit = 0);
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // Bytes written since the capture began, dropped ones included: a mark
  // for since().
  std::size_t size() const { return dropped_ + text_.size(); }
  // What was written from a mark on, as far as it is still held.
  std::string since(std::size_t mark) const;
  // Everything held.
  const std::string& text() const { return text_; }

  // The innermost capture alive, or none.
  static MessageCapture* active();

 private:
  static void append(const char* data, std::size_t size, void* capture);

  std::string text_;
  std::size_t dropped_ = 0;
  std::size_t limit_;
  MessageCapture* outer_;
  MessageSetting saved_setting_;
};

}  // namespace quillax

#pragma GCC visibility pop
