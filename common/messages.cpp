/*
 * Routes messages by one process-wide setting that message_stream consults on each call. The
 * callback and off modes use write-only cookie streams, so callers print with stdio in every mode.
 * Such a stream is made before the setting changes, so a failure to make it leaves the old setting
 * in force.
 */
#include "common/messages.hpp"

#include <new>

namespace quillax {

namespace {

MessageSetting setting{nullptr, nullptr, nullptr, false};

ssize_t to_callback(void* /*cookie*/, const char* text, std::size_t size) {
  // A stream obtained earlier may be written to after the callback was removed; that text is
  // dropped, and the full size returned so that stdio sees no error.
  if (setting.callback != nullptr) setting.callback(text, size, setting.data);
  return static_cast<ssize_t>(size);
}

ssize_t to_nowhere(void* /*cookie*/, const char* /*text*/, std::size_t size) {
  return static_cast<ssize_t>(size);
}

// Unbuffered streams of the process's own, made on first use: every write
// reaches the callback at once, in the order written.
FILE* cookie_stream(cookie_write_function_t* write) {
  cookie_io_functions_t functions{};
  functions.write = write;
  FILE* made = fopencookie(nullptr, "w", functions);
  if (made == nullptr) throw std::bad_alloc();
  std::setvbuf(made, nullptr, _IONBF, 0);
  return made;
}

FILE* callback_stream() {
  // If making the stream throws, the static stays uninitialised and the next call tries again.
  static FILE* const stream = cookie_stream(to_callback);
  return stream;
}

FILE* null_stream() {
  static FILE* const stream = cookie_stream(to_nowhere);
  return stream;
}

}  // namespace

void set_messages_to_stderr() { setting = MessageSetting{nullptr, nullptr, nullptr, false}; }

void set_messages_off() {
  null_stream();
  setting = MessageSetting{nullptr, nullptr, nullptr, true};
}

void set_messages_to(FILE* stream) { setting = MessageSetting{stream, nullptr, nullptr, false}; }

void set_message_callback(MessageCallback callback, void* data) {
  if (callback == nullptr) {
    set_messages_to_stderr();
    return;
  }
  callback_stream();
  setting = MessageSetting{nullptr, callback, data, false};
}

MessageSetting current_message_setting() { return setting; }

void restore_message_setting(const MessageSetting& saved) {
  if (saved.off) null_stream();
  if (saved.callback != nullptr) callback_stream();
  setting = saved;
}

FILE* message_stream() {
  // Off wins over a callback, and a callback over a stream.
  if (setting.off) return null_stream();
  if (setting.callback != nullptr) return callback_stream();
  if (setting.stream != nullptr) return setting.stream;
  return stderr;
}

}  // namespace quillax
