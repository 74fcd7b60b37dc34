// quillax-helices: the principal axis and tips of every helix of whole
// structure files, one row per helix (and model), over many files at once.
#include <fcntl.h>
#include <sys/stat.h>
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
#include "tool/helices/output_file.hpp"
#include "tool/helices/table.hpp"
#include "tool/helices/worker_pool.hpp"

using namespace quillax;
using namespace quillax::helices;

namespace {

// Help and version: a text that cannot be written all is a failure, said on
// standard error.
int print_text(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
    std::fputs(error_line(std::string("write error: ") + std::strerror(errno)).c_str(), stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    switch (parse_options(argc, argv, &options)) {
      case Request::HELP:
        return print_text(usage_text());
      case Request::VERSION:
        return print_text(std::string(PROGRAM) + " " + QUILLAX_VERSION_STRING + "\n");
      case Request::RUN:
        break;
    }
  } catch (const UsageError& error) {
    std::fputs(error_line(error.message).c_str(), stderr);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", PROGRAM);
    return 2;
  }

  // The table goes to standard output, which must be open, or to a
  // temporary file renamed at the end.
  OutputFile output(options.output);
  if (!output.open()) {
    std::fputs(error_line(output.name() + ": " + output.error()).c_str(), stderr);
    return 1;
  }

  set_up_library(options.verbose);

  const Table table(options.format, table_columns(options));
  if (options.header) std::fputs(table.header().c_str(), output.stream());
  ResultPrinter printer(output.stream(), options.verbose);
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
        const bool written = output.finish();
        if (!written) std::fputs(error_line(output.name() + ": " + output.error()).c_str(), stderr);
        std::fflush(stderr);
        _exit(1);
      }
    }
  } else {
    complete = run_in_workers(
        PROGRAM, options.inputs.size(), options.jobs,
        [&](std::size_t index) { return process_file(options, table, options.inputs[index]); },
        [&](std::size_t index) { return options.inputs[index]; }, printer);
  }
  if (!output.finish()) {
    std::fputs(error_line(output.name() + ": " + output.error()).c_str(), stderr);
    return 1;
  }
  return printer.failed() || !complete ? 1 : 0;
}
