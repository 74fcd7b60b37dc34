#include "tool/helices/worker_pool.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

namespace quillax::helices {

namespace {

constexpr std::size_t HEAD_WORDS = 5;

// Exit status of a worker that asks to be replaced by a fresh one.
constexpr int WORKER_RESTART = 3;

// Inputs handed to a worker ahead of the one it works on, so that it never
// waits for the parent between two files.
constexpr std::size_t TASKS_AHEAD = 1;

// Writes all of data: to a socket with send(), so that a peer that has
// gone gives an error instead of SIGPIPE; to a pipe with write().
bool write_all(int fd, const char* data, std::size_t size, bool socket) {
  while (size > 0) {
    ssize_t n = socket ? send(fd, data, size, MSG_NOSIGNAL) : write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Worker {
  pid_t pid = -1;
  int task_fd = -1;                // the parent writes input indices
  int result_fd = -1;              // the parent reads results
  std::deque<std::size_t> queued;  // inputs handed to it, the first being worked on
  std::string received;            // result bytes not yet decoded
};

[[noreturn]] void worker_loop(std::size_t count,
                              const std::function<FileResult(std::size_t)>& work, int task_fd,
                              int result_fd) {
  std::uint32_t index;
  while (read_all(task_fd, reinterpret_cast<char*>(&index), sizeof index)) {
    if (index >= count) break;
    const FileResult result = work(index);
    const std::string message = encode_result(index, result);
    if (!write_all(result_fd, message.data(), message.size(), false)) break;
    if (result.fatal_read) _exit(WORKER_RESTART);
  }
  _exit(0);
}

bool spawn(Worker& w, std::size_t count, const std::function<FileResult(std::size_t)>& work,
           const std::vector<Worker>& workers) {
  // Inputs go out over a socket, so that handing one to a worker that has
  // just ended fails with an error instead of ending the parent by SIGPIPE.
  int task[2], result[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, task) != 0) return false;
  if (pipe(result) != 0) {
    close(task[0]);
    close(task[1]);
    return false;
  }
  // Nothing buffered is written twice: the output file too is flushed.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {task[0], task[1], result[0], result[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // Only this worker's own ends stay open: a worker that ends must show
    // as the end of its result pipe.
    for (const Worker& other : workers) {
      if (other.task_fd >= 0) close(other.task_fd);
      if (other.result_fd >= 0) close(other.result_fd);
    }
    close(task[1]);
    close(result[0]);
    worker_loop(count, work, task[0], result[1]);
  }
  close(task[0]);
  close(result[1]);
  w.pid = pid;
  w.task_fd = task[1];
  w.result_fd = result[0];
  w.queued.clear();
  w.received.clear();
  return true;
}

void stop(Worker& w) {
  if (w.task_fd >= 0) close(w.task_fd);
  if (w.result_fd >= 0) close(w.result_fd);
  w.task_fd = w.result_fd = -1;
  if (w.pid > 0) {
    int status;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  w.pid = -1;
}

std::string ended_reason(int status) {
  if (WIFSIGNALED(status))
    return std::string("the worker process was killed by signal ") +
           std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "the worker process ended with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::string encode_result(std::uint32_t index, const FileResult& result) {
  std::uint32_t head[HEAD_WORDS] = {index, result.failed ? 1u : 0u,
                                    static_cast<std::uint32_t>(result.rows.size()),
                                    static_cast<std::uint32_t>(result.errors.size()),
                                    static_cast<std::uint32_t>(result.messages.size())};
  std::string out(reinterpret_cast<const char*>(head), sizeof head);
  out += result.rows;
  out += result.errors;
  out += result.messages;
  return out;
}

bool decode_result(std::string& buffer, std::uint32_t* index, FileResult* result) {
  std::uint32_t head[HEAD_WORDS];
  if (buffer.size() < sizeof head) return false;
  std::memcpy(head, buffer.data(), sizeof head);
  const std::size_t total = sizeof head + std::size_t{head[2]} + head[3] + head[4];
  if (buffer.size() < total) return false;
  *index = head[0];
  *result = FileResult{};
  result->failed = head[1] != 0;
  std::size_t at = sizeof head;
  result->rows.assign(buffer, at, head[2]);
  at += head[2];
  result->errors.assign(buffer, at, head[3]);
  at += head[3];
  result->messages.assign(buffer, at, head[4]);
  buffer.erase(0, total);
  return true;
}

bool run_in_workers(const char* program, std::size_t n, int jobs, const std::function<FileResult(std::size_t)>& work,
                    const std::function<std::string(std::size_t)>& name, ResultPrinter& printer) {
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(jobs), n);
  std::vector<Worker> workers(count);
  std::vector<std::optional<FileResult>> results(n);
  std::deque<std::size_t> to_do;  // inputs not handed out, in input order
  for (std::size_t i = 0; i < n; ++i) to_do.push_back(i);
  std::size_t next_print = 0;

  // Tops a worker's queue up to `room` inputs (at most TASKS_AHEAD + 1).
  auto top_up = [&](Worker& w, std::size_t room = TASKS_AHEAD + 1) {
    std::uint32_t indices[TASKS_AHEAD + 1];
    std::size_t k = 0;
    while (w.task_fd >= 0 && k < to_do.size() && w.queued.size() + k < room) {
      indices[k] = static_cast<std::uint32_t>(to_do[k]);
      ++k;
    }
    if (k == 0 || !write_all(w.task_fd, reinterpret_cast<const char*>(indices), k * sizeof indices[0], true))
      return;
    for (std::size_t i = 0; i < k; ++i) {
      w.queued.push_back(to_do.front());
      to_do.pop_front();
    }
  };
  for (Worker& w : workers) {
    if (!spawn(w, n, work, workers)) {
      std::fprintf(stderr, "%s: cannot start a worker process: %s\n", program, std::strerror(errno));
      for (Worker& started : workers) stop(started);
      return false;
    }
  }
  // Round by round, so that the first inputs are spread over all workers.
  for (std::size_t room = 1; room <= TASKS_AHEAD + 1; ++room)
    for (Worker& w : workers) top_up(w, room);

  std::vector<char> chunk(1 << 16);
  while (next_print < n) {
    std::vector<pollfd> fds;
    std::vector<Worker*> owners;
    for (Worker& w : workers) {
      if (w.result_fd < 0) continue;
      fds.push_back({w.result_fd, POLLIN, 0});
      owners.push_back(&w);
    }
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Worker& w = *owners[k];
      ssize_t got = read(w.result_fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        w.received.append(chunk.data(), static_cast<std::size_t>(got));
        std::uint32_t index;
        FileResult r;
        while (decode_result(w.received, &index, &r)) {
          if (!w.queued.empty() && w.queued.front() == index) w.queued.pop_front();
          if (index < n) results[index] = std::move(r);
        }
        top_up(w);
        continue;
      }
      // The worker has ended. The input it was working on failed; those
      // queued behind it go to the other workers, and a new worker starts
      // when work is left.
      const pid_t pid = w.pid;
      close(w.result_fd);
      w.result_fd = -1;
      if (w.task_fd >= 0) close(w.task_fd);
      w.task_fd = -1;
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      w.pid = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == WORKER_RESTART) {
        // Its last result came in; nothing it was handed was started.
        to_do.insert(to_do.begin(), w.queued.begin(), w.queued.end());
        w.queued.clear();
      } else if (!w.queued.empty()) {
        const std::size_t lost = w.queued.front();
        w.queued.pop_front();
        FileResult r;
        r.failed = true;
        r.errors = error_line(program, name(lost) + ": " + ended_reason(status));
        results[lost] = std::move(r);
        to_do.insert(to_do.begin(), w.queued.begin(), w.queued.end());
        w.queued.clear();
      }
      if (!to_do.empty() && spawn(w, n, work, workers)) top_up(w);
      for (Worker& other : workers) top_up(other);
    }
    while (next_print < n && results[next_print]) {
      printer.print(*results[next_print]);
      results[next_print].reset();
      ++next_print;
    }
  }
  for (Worker& w : workers) stop(w);
  if (next_print < n) {
    std::fprintf(stderr, "%s: the worker processes ended before every input was done\n", program);
    return false;
  }
  return true;
}

}  // namespace quillax::helices
