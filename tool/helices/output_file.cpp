#include "tool/helices/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace quillax::helices {

namespace {

// Large writes: the table of a batch may be long.
char out_buffer[1 << 16];

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) {
    if (stream_ != nullptr) std::fclose(stream_);
    unlink(temporary_.c_str());
  }
}

std::string OutputFile::name() const { return path_.empty() ? "standard output" : path_; }

bool OutputFile::fail(int error) {
  error_ = std::strerror(error);
  return false;
}

bool OutputFile::open() {
  if (path_.empty()) {
    // A closed standard output would be taken by the next file opened.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) return fail(errno);
    stream_ = stdout;
  } else {
    // Descriptors 0 to 2 stay taken, so that no file opened later becomes
    // standard output or error by chance.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
      if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) close(null);
      }
    // The temporary file beside the file, so that the rename stays within
    // one file system.
    std::string pattern = path_ + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return fail(errno);
    temporary_ = name.data();
    // The mode a file created by the shell would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
      const int error = errno;
      close(fd);
      return fail(error);
    }
  }
  std::setvbuf(stream_, out_buffer, _IOFBF, sizeof out_buffer);
  return true;
}

bool OutputFile::finish() {
  if (stream_ == nullptr) return error_.empty() ? fail(EBADF) : false;
  errno = 0;
  const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int flush_error = errno != 0 ? errno : EIO;
  if (temporary_.empty()) return flushed || fail(flush_error);
  const bool closed = std::fclose(stream_) == 0;
  const int close_error = errno != 0 ? errno : EIO;
  stream_ = nullptr;
  if (!flushed || !closed) {
    unlink(temporary_.c_str());
    temporary_.clear();
    return fail(!flushed ? flush_error : close_error);
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    temporary_.clear();
    return fail(error);
  }
  temporary_.clear();
  return true;
}

}  // namespace quillax::helices
