// Child processes: fork + exec with pipes, each child leading its own process group so that a
// time-out or cancellation can kill everything it started.
#include "zemble/support/process.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"

// Access rights of later Landlock ABIs than the installed kernel headers describe.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

// The parent's environment, copied when a child is given no explicit one and scanned by
// model_command_environment.
extern char** environ;

namespace zemble {
namespace {

// A pipe whose ends are both close-on-exec, so only the ends the child dup2s onto 0, 1 and 2
// survive exec. The destructor closes whatever the caller has not already closed.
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

// The negative pid kills the whole process group the child leads. The second call also reaches the
// child itself.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

namespace fs = std::filesystem;

// Owns one descriptor and closes it on destruction. Copying is deleted so the descriptor is never
// closed twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The rights that can sensibly apply to a non-directory. add masks a rule for a file or device
// down to these, because directory-only rights do not apply there.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                      LANDLOCK_ACCESS_FS_IOCTL_DEV;
constexpr std::uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// Every filesystem right the kernel's ABI knows: all of them are denied unless a rule grants them.
std::uint64_t handled_rights(int abi) {
  // MAKE_SYM is the highest ABI 1 bit, so (MAKE_SYM << 1) - 1 sets every bit up to and including
  // it.
  std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (abi >= 5) rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  return rights;
}

// True when outer's components are a prefix of inner's. For example, /home/u/.zemble is within
// /home/u, and every path is within itself.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// Builds a ruleset in which every handled right is denied unless a rule grants it beneath some
// path. The first error is stored rather than thrown, so build_ruleset checks once after all
// grants.
class RulesetBuilder {
 public:
  RulesetBuilder(int abi, std::vector<fs::path> protected_paths)
      : handled_(handled_rights(abi)), protected_(std::move(protected_paths)) {
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = handled_;
    ruleset_.fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset_.fd < 0) create_errno_ = errno;
  }
  // 0 when every rule was added, else the errno of the first failure.
  int error() const { return ruleset_.fd < 0 ? create_errno_ : error_; }
  // Hands the descriptor to the caller, so the builder's Fd no longer closes it.
  int release() {
    int fd = ruleset_.fd;
    ruleset_.fd = -1;
    return fd;
  }

  // Grants `rights` beneath `path` (its target when it is a link). A missing path is skipped.
  void grant(const fs::path& path, std::uint64_t rights) { add(path, rights, true); }

  // Grants every right beneath `dir`, except to protected paths: a folder that holds one is
  // granted child by child.
  void grant_writable(const fs::path& dir, bool follow = true) {
    // A protected path that is itself the writable folder gets no rule at all.
    for (const auto& p : protected_)
      if (p == dir) return;
    const bool holds_protected = std::any_of(protected_.begin(), protected_.end(),
                                             [&](const fs::path& p) { return is_within(p, dir); });
    // A folder holding a protected path gets no rule of its own. Instead each child entry is
    // granted recursively, without following links. With writable /home/u and protected
    // /home/u/.zemble, /home/u/a and /home/u/b are granted but /home/u/.zemble is not, and new
    // entries cannot be made in /home/u itself.
    if (!holds_protected) return add(dir, handled_, follow);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_symlink(ec)) continue;  // a link could lead anywhere
      grant_writable(it->path(), false);
    }
  }

 private:
  void add(const fs::path& path, std::uint64_t rights, bool follow) {
    // O_PATH opens without reading. A path that does not exist makes open fail, and that path is
    // skipped silently.
    Fd target(::open(path.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (target.fd < 0) return;
    struct stat st {};
    if (::fstat(target.fd, &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) rights &= kFileRights;
    landlock_path_beneath_attr rule{};
    // Only rights this ruleset handles may appear in a rule.
    rule.allowed_access = rights & handled_;
    rule.parent_fd = target.fd;
    if (::syscall(SYS_landlock_add_rule, ruleset_.fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0 &&
        error_ == 0)
      error_ = errno;
  }

  std::uint64_t handled_;
  std::vector<fs::path> protected_;
  Fd ruleset_;
  int create_errno_ = 0;
  int error_ = 0;
};

// weakly_canonical resolves links in the existing part of the path, so grants and protected paths
// are compared the way the kernel sees them. On error the path is only normalized lexically. A
// trailing slash is dropped so comparisons go component by component: "/tmp/" becomes "/tmp".
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) c = p.lexically_normal();
  if (c.has_parent_path() && c.filename().empty()) c = c.parent_path();  // no trailing slash
  return c;
}

// A Landlock ruleset fd for `c`; -1 when the kernel has no Landlock (logged once); throws when the
// kernel has it but the ruleset cannot be built, so that nothing runs less confined than asked.
int build_ruleset(const Confinement& c) {
  const int abi = landlock_abi();
  if (abi < 1) {
    // A static once_flag means the warning is logged once per process, however many commands run.
    static std::once_flag logged;
    std::call_once(logged, [] {
      logger::get_logger("process")->warn(
          "This kernel has no Landlock: commands run for the model are not confined.");
    });
    return -1;
  }
  std::vector<fs::path> protected_paths;
  for (const auto& p : c.protected_paths) protected_paths.push_back(canonical_or_self(p));
  RulesetBuilder rules(abi, std::move(protected_paths));
  // Everything is readable and executable, the three device files are writable, and writable
  // folders receive all handled rights.
  rules.grant("/", kReadRights);
  // Device files that programs write to without writing anything.
  for (const char* dev : {"/dev/null", "/dev/zero", "/dev/full"})
    rules.grant(dev, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                         LANDLOCK_ACCESS_FS_TRUNCATE);
  for (const auto& w : c.writable) rules.grant_writable(canonical_or_self(w));
  if (int err = rules.error())
    throw std::runtime_error(std::string("cannot confine the command: ") + std::strerror(err));
  return rules.release();
}

// Uses HOME when it is set and non-empty, else the password database entry. If neither gives a
// folder it returns an empty path, and model_confinement then protects nothing in the home folder
// and may have no cache folder.
fs::path home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

int landlock_abi() {
  // With a null attribute and the VERSION flag, the call returns the ABI version instead of
  // creating a ruleset. Any error maps to 0.
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

Confinement model_confinement(const fs::path& project_root) {
  Confinement c;
  c.writable.push_back(project_root);
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  // Falls back to /tmp when the temporary folder cannot be determined.
  c.writable.push_back(ec ? fs::path("/tmp") : tmp);
  const fs::path home = home_folder();
  const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
  fs::path cache;
  // A relative XDG_CACHE_HOME is ignored, and ~/.cache is used instead.
  if (xdg_cache && *xdg_cache && fs::path(xdg_cache).is_absolute())
    cache = xdg_cache;
  else if (!home.empty())
    cache = home / ".cache";
  if (!cache.empty()) {
    // Made now if missing: a confined command could not make it in the home folder itself.
    fs::create_directories(cache, ec);
    c.writable.push_back(cache);
  }
  if (!home.empty()) {
    c.protected_paths.push_back(home / ".zemble.json");
    c.protected_paths.push_back(home / ".zemble");
  }
  return c;
}

// Each inherited variable is kept or dropped. GIT_CONFIG_COUNT is only remembered, and
// safe.bareRepository is appended as the next numbered git config entry. With GIT_CONFIG_COUNT=2,
// the user's entries 0 and 1 pass through unchanged, GIT_CONFIG_KEY_2 and GIT_CONFIG_VALUE_2 are
// added, and GIT_CONFIG_COUNT=3 is written last.
std::vector<std::string> model_command_environment(const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  long git_config_count = 0;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    if (name.rfind("ZEMBLE_", 0) == 0) continue;
    if (std::any_of(secrets.begin(), secrets.end(), [&](const std::string& s) {
          return s.size() >= 8 && value.find(s) != std::string::npos;
        }))
      continue;
    if (name == "GIT_CONFIG_COUNT") {
      char* end = nullptr;
      git_config_count = std::strtol(value.c_str(), &end, 10);
      // A value that is not a plain non-negative decimal integer counts as 0, so the added setting
      // becomes entry 0.
      if (end == value.c_str() || *end || git_config_count < 0) git_config_count = 0;
      continue;
    }
    out.push_back(entry);
  }
  const std::string n = std::to_string(git_config_count);
  out.push_back("GIT_CONFIG_KEY_" + n + "=safe.bareRepository");
  out.push_back("GIT_CONFIG_VALUE_" + n + "=explicit");
  out.push_back("GIT_CONFIG_COUNT=" + std::to_string(git_config_count + 1));
  return out;
}

// Forks and prepares the child, then polls stdout, stderr and stdin together in the parent. The
// loop runs until both output pipes close, the deadline passes or a stop is requested. The status
// pipe tells the parent whether exec succeeded.
ProcessResult run_process_blocking(const std::vector<std::string>& argv, const ProcessOptions& opts,
                                   std::stop_token stop) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no command given";
    return result;
  }
  // status carries the child's errno when chdir, exec or confinement fails. Its write end is
  // close-on-exec, so a successful exec closes it and the parent's read sees end of file.
  Pipe in, out, err, status;
  if (!in.open() || !out.open() || !err.open() || !status.open()) {
    result.error = std::string("cannot create pipes: ") + std::strerror(errno);
    return result;
  }
  std::vector<std::string> env_strings;
  if (opts.environment) {
    env_strings = *opts.environment;
  } else {
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  }
  for (const auto& [k, v] : opts.extra_env) {
    // An extra_env entry replaces every earlier entry of the same name. PATH=/a in the base list
    // plus {PATH, /b} leaves only PATH=/b.
    std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(k + "=", 0) == 0; });
    env_strings.push_back(k + "=" + v);
  }
  // Built before fork, so the child does no allocation between fork and exec.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env_strings) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string cwd = opts.cwd ? opts.cwd->string() : std::string();
  Fd ruleset;
  if (opts.confine) {
    try {
      // The ruleset is built in the parent, and the child only applies it. A build failure is
      // returned as the result's error, so the command never runs unconfined when confinement was
      // asked for.
      ruleset.fd = build_ruleset(*opts.confine);
    } catch (const std::exception& e) {
      result.error = e.what();
      return result;
    }
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    result.error = std::string("cannot start process: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    if (ruleset.fd >= 0) {
      // A session of its own: no controlling terminal to write to or push input into.
      ::setsid();
      // no_new_privs must be set before an unprivileged process can restrict itself. On failure
      // the child reports errno through the status pipe and exits without running the command.
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          ::syscall(SYS_landlock_restrict_self, ruleset.fd, 0) != 0) {
        int code = errno;
        ssize_t ignored = ::write(status.fd[1], &code, sizeof code);
        (void)ignored;
        ::_exit(127);
      }
    } else {
      ::setpgid(0, 0);
    }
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
  if (ruleset.fd < 0) ::setpgid(pid, pid);  // a confined child leads its own session instead
  // Closes the parent's copies of the child's ends. End of file on out and err then appears only
  // once the child and everything it started have closed theirs.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  status.close_end(1);

  int exec_errno = 0;
  // Blocks until exec succeeds, giving end of file with n 0, or until the child writes an errno. A
  // full read means the command never ran.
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
  // With no input, stdin is closed at once so the child reads end of file. Otherwise the write end
  // is made non-blocking, so a full pipe never stalls the loop.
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
    // Polls in 50 ms slices, so the deadline and stop requests are checked at least that often.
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
    auto drain = [&](int idx, Pipe& p, std::string& sink, bool& truncated) {
      // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and closes that
      // end.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(p.fd[0], buf, sizeof buf);
      if (got > 0) {
        std::size_t keep = static_cast<std::size_t>(got);
        if (opts.output_limit) {
          // Bytes beyond output_limit are still read but dropped, so the child never blocks on a
          // full pipe. With limit 100, 90 already kept and 30 just read, 10 are kept and truncated
          // is set.
          const std::size_t room = *opts.output_limit - std::min(*opts.output_limit, sink.size());
          if (keep > room) {
            keep = room;
            truncated = true;
          }
        }
        sink.append(buf, keep);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        p.close_end(0);
      }
    };
    drain(idx_out, out, out_bytes, result.stdout_truncated);
    drain(idx_err, err, err_bytes, result.stderr_truncated);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in.fd[1], input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A hard write error, for example the child having closed its stdin, abandons the rest of
      // the input.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) in.close_end(1);
    }
  }
  // Closes stdin even when the loop ended early on a time-out, stop or poll error.
  in.close_end(1);
  int st = 0;
  // Retries on EINTR so the child is reaped before its status is read.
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
    // If the child exited 0 just before the kill landed, the returncode is forced non-zero so a
    // killed command never looks successful.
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
  // argv and opts are moved into the lambda, so the worker owns its own copies while the coroutine
  // is suspended.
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
  // The command text goes to sh as a single argument, so its quoting and expansion are left to the
  // shell.
  std::vector<std::string> argv{"/bin/sh", "-c", std::move(command)};
  ProcessResult result = co_await run_process(std::move(argv), std::move(opts));
  co_return result;
}

}  // namespace zemble
