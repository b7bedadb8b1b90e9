// Whole-process figures of the terminal application, on a pseudo-terminal of 120x40:
//   BM_StartupToWelcome   time from exec to the first frame that shows the whole welcome text
//                         (median over the repetitions), with the process's CPU time;
//   BM_IdleResidentMemory resident memory of the process one second after that frame.
// The zemble binary is taken from ZEMBLE_BIN, else from beside this program. The cloud address
// points at a closed local port, so background requests fail fast and never hold the start-up.
// Home and project lie under TMPDIR; the settings file (written with an fsync) is saved after the
// first frame, so the disk under TMPDIR does not enter the figure.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string zemble_binary() {
  // Absolute: the child changes into the project folder before it starts zemble.
  if (const char* bin = std::getenv("ZEMBLE_BIN"); bin && *bin) return fs::absolute(bin).string();
  return (fs::read_symlink("/proc/self/exe").parent_path() / "zemble").string();
}

// One zemble process on a pseudo-terminal, in a temporary home and project.
class Session {
 public:
  Session() {
    dir_ = fs::temp_directory_path() / ("zemble-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "project");
    const std::string bin = zemble_binary();
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    started_ = Clock::now();
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      if (::chdir((dir_ / "project").c_str()) != 0) _exit(127);
      setenv("HOME", (dir_ / "home").c_str(), 1);
      setenv("TERM", "xterm-256color", 1);
      setenv("ZEMBLE_CLOUD_URL", "http://127.0.0.1:9", 1);
      execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Session() {
    if (pid_ > 0) {
      const char quit = 0x11;  // ctrl+q
      (void)!::write(fd_, &quit, 1);
      drain_until_exit();
    }
    ::close(fd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Reads the terminal until `text` has been drawn; returns the time since exec.
  Clock::duration wait_for(const std::string& text) {
    std::string seen;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos) {
      if (Clock::now() > deadline) throw std::runtime_error("the welcome text did not appear");
      read_some(seen, 100);
    }
    return Clock::now() - started_;
  }

  // CPU time of all the process's threads so far, and their time spent waiting for a CPU (ms).
  std::pair<double, double> cpu_and_wait_ms() const {
    double cpu = 0, wait = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
      std::ifstream in(task.path() / "schedstat");
      double run_ns = 0, wait_ns = 0;
      if (in >> run_ns >> wait_ns) cpu += run_ns / 1e6, wait += wait_ns / 1e6;
    }
    return {cpu, wait};
  }

  long resident_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") {
        long kb = 0;
        status >> kb;
        return kb;
      }
      status.ignore(1 << 16, '\n');
    }
    return -1;
  }

 private:
  void read_some(std::string& into, int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buf[65536];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  }
  void drain_until_exit() {
    std::string ignored;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      read_some(ignored, 20);
      ignored.clear();
    }
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int fd_ = -1;
  Clock::time_point started_;
};

// The last row of the welcome text.
constexpr const char* kLastWelcomeRow = "then ask the AI to launch a goal in the chat.";

// Also reports the process's own CPU time up to that frame and its time spent waiting for a CPU,
// which tell a slow program from a busy machine.
void BM_StartupToWelcome(benchmark::State& state) {
  double cpu = 0, wait = 0;
  for (auto _ : state) {
    Session session;
    auto elapsed = session.wait_for(kLastWelcomeRow);
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    std::tie(cpu, wait) = session.cpu_and_wait_ms();
  }
  state.counters["cpu_ms"] = cpu;
  state.counters["cpu_wait_ms"] = wait;
}
BENCHMARK(BM_StartupToWelcome)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

void BM_IdleResidentMemory(benchmark::State& state) {
  long kb = 0;
  for (auto _ : state) {
    Session session;
    session.wait_for(kLastWelcomeRow);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kb = session.resident_kb();
  }
  state.counters["rss_MB"] = static_cast<double>(kb) / 1024.0;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
