/*
 * Runs test code with its standard streams turned into unlinked temporary files, then reads those
 * files back as strings. The child runners fill a file for standard input, fork, and finish in
 * wait_child, which reaps the child before it reads the output. The in-process captures swap one
 * descriptor and put it back afterwards. Because files are used and not pipes, large output can't
 * stall a child that nobody is reading from. Temporary directories are recorded with the process
 * that made them and removed when it exits.
 */
#include "support/child.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quillax::test {

namespace {

// The temporary folder: $TMPDIR when set, else /tmp.
std::string temp_root() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, otherwise the names built from it would start at the root
  // folder.
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// Gives an open file that has no name any more: it is unlinked at once, so it vanishes with its
// last descriptor even if the test crashes. mkstemp fills in the six X characters, which is why it
// needs the string's own buffer.
int temp_fd() {
  std::string name = temp_root() + "/quillax-test-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name.c_str());
  return fd;
}

// Takes over fd and closes it. The rewind is needed because duplicated descriptors share one file
// offset, which the writer left at the end.
std::string slurp_fd(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

int stdin_fd(const std::string& text) {
  int fd = temp_fd();
  size_t done = 0;
  // write may take only part of the text, so it goes on from what is done.
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<size_t>(n);
  }
  // The child reads through the same offset, so it has to stand at the start again.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

ChildResult wait_child(pid_t pid, int out_fd, int err_fd) {
  int wstatus = 0;
  // waitpid is called again when a signal interrupts it.
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  ChildResult r;
  r.exited = WIFEXITED(wstatus);
  r.status = r.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
  r.out = slurp_fd(out_fd);
  r.err = slurp_fd(err_fd);
  return r;
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body, const std::string& stdin_text) {
  int in_fd = stdin_fd(stdin_text);
  int out_fd = temp_fd();
  int err_fd = temp_fd();
  // Text still buffered at the fork would exist in both processes and be written twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // An end-of-file mark that the parent's stdin had already met would otherwise be inherited and
    // stop the body from reading.
    std::clearerr(stdin);
    body();
    std::fflush(nullptr);
    // exit runs the static destructors in the child too, which is why TempDirs compares process
    // ids.
    std::exit(0);
  }
  close(in_fd);
  return wait_child(pid, out_fd, err_fd);
}

ChildResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& stdin_text, const std::string& cwd) {
  int in_fd = stdin_fd(stdin_text);
  int out_fd = temp_fd();
  int err_fd = temp_fd();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const std::string& e : env) {
      // Only the first = separates, so "A=b=c" sets A to "b=c".
      auto eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    // Status 126 tells a failed change of directory and 127 a failed execv. _exit leaves without
    // running the exit handlers copied from the parent. A relative program path is resolved after
    // this change.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in_fd);
  return wait_child(pid, out_fd, err_fd);
}

namespace {

std::string capture_fd(int target, FILE* stream, const std::function<void()>& body) {
  // Sends earlier buffered text to the real target. The flush after the body does the reverse and
  // gets its text into the file before the descriptor is restored.
  std::fflush(stream);
  int saved = dup(target);
  int fd = temp_fd();
  dup2(fd, target);
  try {
    body();
  } catch (...) {
    // A throwing body must not leave the stream redirected. The captured text is dropped and the
    // exception goes on to the caller.
    std::fflush(stream);
    dup2(saved, target);
    close(saved);
    close(fd);
    throw;
  }
  std::fflush(stream);
  dup2(saved, target);
  close(saved);
  return slurp_fd(fd);
}

}  // namespace

std::string capture_stderr(const std::function<void()>& body) { return capture_fd(2, stderr, body); }
std::string capture_stdout(const std::function<void()>& body) { return capture_fd(1, stdout, body); }

std::string written_to_stream(const std::function<void(FILE*)>& body) {
  FILE* stream = std::tmpfile();
  if (stream == nullptr) return "";
  body(stream);
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  // c is an int so that the byte 0xFF stays distinct from EOF.
  for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string source_path(const std::string& relative) {
  return std::string(QUILLAX_SOURCE_DIR) + "/" + relative;
}

std::string tool_path() { return QUILLAX_TOOL_PATH; }

std::string helices_path() { return QUILLAX_HELICES_PATH; }

std::string example_path(const std::string& name) {
  return std::string(QUILLAX_EXAMPLES_DIR) + "/" + name;
}

namespace {

// Removes a tree, first giving its owner every right on its folders (a test
// may have taken them away).
void remove_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  // The iterator enters a folder only on the next increment, so its rights are restored just in
  // time. Links are left out because permissions would follow them to targets outside the tree.
  for (fs::recursive_directory_iterator it(root, ignored), end; it != end; it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

// The folders made by make_temp_dir, removed when the process that made
// them ends (a forked child that ends through exit leaves its parent's alone).
class TempDirs {
 public:
  void add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.push_back({path, getpid()});
  }
  ~TempDirs() {
    for (const Made& m : made_)
      if (m.owner == getpid()) remove_tree(m.path);
  }

 private:
  struct Made {
    std::string path;
    pid_t owner;
  };
  std::mutex mutex_;
  std::vector<Made> made_;
};

TempDirs& temp_dirs() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string make_temp_dir() {
  TempDirs& dirs = temp_dirs();  // made first, so that it outlives the callers' statics
  std::string name = temp_root() + "/quillax-dir-XXXXXX";
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dirs.add(name);
  return name;
}

}  // namespace quillax::test
