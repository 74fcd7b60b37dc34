/*
 * Keeps one process-wide exit routine; output is flushed before it runs, since a routine that
 * throws never reaches the flushing done by std::exit.
 */
#include "common/call-exit.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/messages.hpp"

namespace quillax {

namespace {
ExitRoutine exit_routine = nullptr;
}

void set_exit_routine(ExitRoutine routine) { exit_routine = routine; }

ExitRoutine current_exit_routine() { return exit_routine; }

void call_exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::fflush(message_stream());
  if (exit_routine != nullptr) exit_routine(status);
  std::exit(status);
}

}  // namespace quillax
