// quillax-helices: the principal axis and tips of every helix of whole
// structure files, one row per helix (and model), over many files at once.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/fatal_report.hpp"
#include "common/message_capture.hpp"
#include "common/version.hpp"
#include "structure/commandline.hpp"
#include "tool/helices/file_work.hpp"
#include "tool/helices/options.hpp"
#include "tool/helices/table.hpp"
#include "tool/helices/worker_pool.hpp"

using namespace quillax;
using namespace quillax::helices;

int main(int argc, char** argv) {
  Options options;
  try {
    switch (parse_options(argc, argv, &options)) {
      case Request::HELP:
        std::fputs(USAGE, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
      case Request::VERSION:
        std::printf("%s %s\n", PROGRAM, QUILLAX_VERSION_STRING);
        return std::fflush(stdout) == 0 ? 0 : 1;
      case Request::RUN:
        break;
    }
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                 error.message.c_str(), PROGRAM);
    return 2;
  }

  // The library is set up once, before any worker starts: they share the
  // dictionaries it builds.
  {
    std::optional<MessageCapture> quiet;
    if (!options.verbose) quiet.emplace();
    do_initialization(0, nullptr);
  }
  set_exit_routine(throw_fatal_report);
  // The command's own error lines are flushed file by file.
  static char err_buffer[1 << 16];
  std::setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

  const Table table(options.format, table_columns(options));
  std::fputs(table.header().c_str(), stdout);
  ResultPrinter printer(options.verbose);
  bool complete = true;
  // More than one input goes to worker processes (one with -j 1), which
  // a fatal report in the middle of a read can leave for a fresh one.
  if (options.inputs.size() <= 1) {
    for (const std::string& input : options.inputs) {
      const FileResult result = process_file(options, table, input);
      printer.print(result);
      // A read cut short may leave a decompressing helper behind: end here
      // without running the process's exit handlers around it.
      if (result.fatal_read) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
      }
    }
  } else {
    complete = run_in_workers(
        options.inputs.size(), options.jobs,
        [&](std::size_t index) { return process_file(options, table, options.inputs[index]); },
        [&](std::size_t index) { return options.inputs[index]; }, printer);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: %s\n", PROGRAM, std::strerror(errno));
    return 1;
  }
  return printer.failed() || !complete ? 1 : 0;
}
