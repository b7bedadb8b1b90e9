// Child processes: fork + exec with pipes, each child leading its own process group so that a
// time-out or cancellation can kill everything it started.
#include "zemble/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "zemble/support/pytext.hpp"

extern char** environ;

namespace zemble {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_both(); }
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void close_both() { close_end(0); close_end(1); }
};

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

}  // namespace

ProcessResult run_process_blocking(const std::vector<std::string>& argv, const ProcessOptions& opts,
                                   std::stop_token stop) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no command given";
    return result;
  }
  Pipe in, out, err, status;
  if (!in.open() || !out.open() || !err.open() || !status.open()) {
    result.error = std::string("cannot create pipes: ") + std::strerror(errno);
    return result;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& [k, v] : opts.extra_env) {
    std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(k + "=", 0) == 0; });
    env_strings.push_back(k + "=" + v);
  }
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env_strings) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string cwd = opts.cwd ? opts.cwd->string() : std::string();

  pid_t pid = ::fork();
  if (pid < 0) {
    result.error = std::string("cannot start process: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in.fd[0], 0);
    ::dup2(out.fd[1], 1);
    ::dup2(err.fd[1], 2);
    int code = 0;
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      code = errno;
    } else {
      ::execvpe(cargv[0], cargv.data(), cenv.data());
      code = errno;
    }
    ssize_t ignored = ::write(status.fd[1], &code, sizeof code);
    (void)ignored;
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  status.close_end(1);

  int exec_errno = 0;
  ssize_t n = ::read(status.fd[0], &exec_errno, sizeof exec_errno);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    result.error = (exec_errno == ENOENT ? std::string("command not found: ") + argv[0]
                                         : std::string("cannot run ") + argv[0] + ": " + std::strerror(exec_errno));
    if (!cwd.empty() && exec_errno != ENOENT) result.error = "cannot run " + argv[0] + ": " + std::strerror(exec_errno);
    return result;
  }

  std::string input = opts.stdin_data.value_or("");
  std::size_t written = 0;
  if (input.empty()) in.close_end(1);
  ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  auto deadline = opts.timeout ? std::chrono::steady_clock::now() + *opts.timeout
                               : std::chrono::steady_clock::time_point::max();
  std::string out_bytes, err_bytes;
  bool killed_for_timeout = false, killed_for_stop = false;
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    int nf = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out.fd[0] >= 0) { idx_out = nf; fds[nf++] = {out.fd[0], POLLIN, 0}; }
    if (err.fd[0] >= 0) { idx_err = nf; fds[nf++] = {err.fd[0], POLLIN, 0}; }
    if (in.fd[1] >= 0) { idx_in = nf; fds[nf++] = {in.fd[1], POLLOUT, 0}; }
    int wait_ms = 50;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      killed_for_timeout = true;
      kill_group(pid);
      break;
    }
    if (stop.stop_requested()) {
      killed_for_stop = true;
      kill_group(pid);
      break;
    }
    int r = ::poll(fds, nf, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, Pipe& p, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(p.fd[0], buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        p.close_end(0);
      }
    };
    drain(idx_out, out, out_bytes);
    drain(idx_err, err, err_bytes);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) in.close_end(1);
    }
  }
  in.close_end(1);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  result.stdout_text = py::to_valid_utf8(out_bytes);
  result.stderr_text = py::to_valid_utf8(err_bytes);
  if (WIFEXITED(st)) {
    result.returncode = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    result.returncode = -WTERMSIG(st);
  }
  if (killed_for_timeout) {
    result.timed_out = true;
    if (result.returncode == 0) result.returncode = -SIGKILL;
    result.error = "command timed out after " +
                   std::to_string(std::chrono::duration<double>(*opts.timeout).count()) + " seconds";
  } else if (killed_for_stop) {
    if (result.returncode == 0) result.returncode = -SIGKILL;
    result.error = "command cancelled";
  }
  return result;
}

namespace {
// Built outside the coroutine: g++ 12 mishandles init-captures of coroutine parameters.
std::function<ProcessResult(std::stop_token)> make_job(std::vector<std::string> argv, ProcessOptions opts) {
  return [argv = std::move(argv), opts = std::move(opts)](std::stop_token stop) {
    return run_process_blocking(argv, opts, stop);
  };
}
}  // namespace

Awaitable<ProcessResult> run_process(std::vector<std::string> argv, ProcessOptions opts) {
  auto job = make_job(std::move(argv), std::move(opts));
  ProcessResult result = co_await run_in_worker(std::move(job));
  co_return result;
}

Awaitable<ProcessResult> run_shell(std::string command, ProcessOptions opts) {
  std::vector<std::string> argv{"/bin/sh", "-c", std::move(command)};
  ProcessResult result = co_await run_process(std::move(argv), std::move(opts));
  co_return result;
}

}  // namespace zemble
