// Where quillax-helices writes its table: standard output, or a file that
// is written whole or not at all (a temporary file beside it, renamed over
// it at the end).
#pragma once

#include <cstdio>
#include <string>

namespace quillax::helices {

class OutputFile {
 public:
  // path empty: standard output.
  explicit OutputFile(std::string path);
  // A temporary file not finished is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the stream ready: standard output must be open; a file's
  // temporary copy is created. False with error() set otherwise.
  bool open();
  FILE* stream() const { return stream_; }
  // Flushes and checks everything written; a file is closed and renamed
  // into place. False with error() set when any of it failed (the
  // temporary file is then removed and the file left as it was).
  bool finish();

  // "standard output" or the path, for messages.
  std::string name() const;
  const std::string& error() const { return error_; }

 private:
  bool fail(int error);

  std::string path_;
  std::string temporary_;
  FILE* stream_ = nullptr;
  std::string error_;
};

}  // namespace quillax::helices
