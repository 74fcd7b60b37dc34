// Where the library's messages go: its progress and debug lines, warnings,
// option echoes, help text and the text of fatal reports. By default they
// are written to standard error, exactly as the library always writes them;
// a program may turn them off, send them to a stream of its choice, or
// receive them through a callback. Results and files that a caller asks
// for (a written PDB file, a listing to a given stream) are not messages.
#pragma once
#pragma GCC visibility push(default)

#include <cstddef>
#include <cstdio>

namespace quillax {

// Receives the library's messages as they are written, in pieces (a line
// may come in more than one piece; a piece never holds more than one
// message's text). data is the value given to set_message_callback.
using MessageCallback = void (*)(const char* text, std::size_t size, void* data);

// Standard error, the stream stderr names at the time of each message (the
// default).
void set_messages_to_stderr();
// Nowhere. A fatal report still ends the process (or the call, with a
// throwing exit routine) with its status.
void set_messages_off();
// The given stream, owned by the caller, which keeps it open while it is
// set; none is standard error.
void set_messages_to(FILE* stream);
// The callback, with data passed through.
void set_message_callback(MessageCallback callback, void* data);

// The setting in force, to be put back later (see MessageSetting).
struct MessageSetting {
  FILE* stream;  // none: standard error, unless callback is set
  MessageCallback callback;
  void* data;
  bool off;
};
MessageSetting current_message_setting();
void restore_message_setting(const MessageSetting& setting);

// The stream the library writes its messages to now.
FILE* message_stream();

}  // namespace quillax

#pragma GCC visibility pop
