// Where the library's messages go: standard error by default, off, a stream
// of the caller's, or a callback; a fatal report's text reaches the chosen
// place before the process ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/messages.hpp"
#include "common/utils.hpp"
#include "support/child.hpp"

using namespace quillax;

namespace {

// Appends by size rather than up to a terminator; data is the pointer given along with the
// callback.
void collect(const char* text, std::size_t size, void* data) {
  static_cast<std::string*>(data)->append(text, size);
}

}  // namespace

TEST(LibraryMessages, EachTargetGetsExactlyTheMessages) {
  // The message target is state of the whole process, so the changes are made in a child.
  test::ChildResult r = test::run_in_child([] {
    warning(1, "to stderr", "a");  // the default
    set_messages_off();
    warning(1, "nowhere", "b");
    FILE* file = std::tmpfile();
    set_messages_to(file);
    warning(2, "to a file", 3);
    std::string collected;
    set_message_callback(collect, &collected);
    warning(1, "to a callback", "c");
    // The saved setting leads back to collected through its data pointer, so that string must
    // still exist when the setting is restored and used.
    const MessageSetting saved = current_message_setting();
    set_messages_to_stderr();
    warning(1, "stderr again", "d");
    restore_message_setting(saved);
    warning(1, "callback again", "e");
    set_message_callback(nullptr, nullptr);  // none: standard error
    std::rewind(file);
    // Zero filling and reading one byte less than the size keep the text terminated for printf.
    char text[128] = {};
    std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    std::printf("file: %scallback: %s", text, collected.c_str());
    warning(1, "last", "f");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: to stderr [ a ]\nwarning: stderr again [ d ]\nwarning: last [ f ]\n");
  EXPECT_EQ(r.out,
            "file: warning :  to a file [ 3 ]\n"
            "callback: warning: to a callback [ c ]\nwarning: callback again [ e ]\n");
}

TEST(LibraryMessages, AFatalReportReachesTheChosenStreamBeforeTheEnd) {
  test::ChildResult r = test::run_in_child([] {
    // Static, because stdout still uses the buffer during the exit. The message is far shorter
    // than 256 bytes, so it stays in the buffer until the exit flushes it.
    static char buffer[256];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);  // flushed by the exit
    set_messages_to(stdout);
    serious_error(1, "Failed to open input", "in.pdb");
  });
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out, "serious error: Failed to open input [ in.pdb ]\n");
  EXPECT_EQ(r.err, "");
  r = test::run_in_child([] {
    set_messages_off();
    serious_error(1, "Failed to open input", "in.pdb");
  });
  // Turning messages off silences the report but does not stop it from ending the process.
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out + r.err, "");
}
