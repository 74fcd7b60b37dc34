// Worker processes of quillax-helices: each works on one input at a time
// and sends its result back; results are printed in the order of the
// inputs, whatever finishes first. The library's state is process-wide, so
// processes rather than threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tool/helices/file_work.hpp"

namespace quillax::helices {

// The message a worker sends for input index: five 32-bit numbers (index,
// failed, and the sizes of rows, errors and messages) and the three texts.
std::string encode_result(std::uint32_t index, const FileResult& result);
// Takes one whole message off the front of buffer; false (buffer left as
// it is) while the message is not complete.
bool decode_result(std::string& buffer, std::uint32_t* index, FileResult* result);

// Works on inputs 0 to count - 1 in up to jobs worker processes, each
// running work(index), and prints each result in input order. A worker
// whose result says fatal_read ends after sending it and a fresh one takes
// its queued inputs; a worker that dies fails the input it was working on.
// False when the workers could not do every input (the reason is on
// standard error, after the name of the program).
bool run_in_workers(const char* program, std::size_t count, int jobs,
                    const std::function<FileResult(std::size_t index)>& work,
                    const std::function<std::string(std::size_t index)>& name,
                    ResultPrinter& printer);

}  // namespace quillax::helices
