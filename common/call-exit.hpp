// Process exit for fatal reports.
#pragma once

namespace quillax {

// Ends the process with the given status through the platform's normal exit,
// so that buffered output is flushed.
[[noreturn]] void call_exit(int status);

// A routine that call_exit runs before it exits. A harness (a fuzz target,
// for example) may install one that throws instead of returning, to stop a
// run at a fatal report without ending the process. Passing none restores
// the plain exit.
using ExitRoutine = void (*)(int status);
void set_exit_routine(ExitRoutine routine);
// The routine installed now, or none; lets a caller put it back after
// installing its own for a while.
ExitRoutine current_exit_routine();

}  // namespace quillax
