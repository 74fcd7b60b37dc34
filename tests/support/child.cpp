#include "support/child.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillax::test {

namespace {

int temp_fd() {
  char name[] = "/tmp/quillax-test-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  return fd;
}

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
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

ChildResult wait_child(pid_t pid, int out_fd, int err_fd) {
  int wstatus = 0;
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
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::clearerr(stdin);
    body();
    std::fflush(nullptr);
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
      auto eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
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
  std::fflush(stream);
  int saved = dup(target);
  int fd = temp_fd();
  dup2(fd, target);
  try {
    body();
  } catch (...) {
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

std::string make_temp_dir() {
  char name[] = "/tmp/quillax-dir-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name;
}

}  // namespace quillax::test
