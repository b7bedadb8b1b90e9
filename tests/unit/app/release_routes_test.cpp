// The update check and the command reference against the real zemble-standin over loopback, with
// the real HTTP client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app_fixture.hpp"
#include "zemble/look_for_updates.hpp"
#include "zemble/scan_readme.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/utils.hpp"

// environ is handed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace zemble {
namespace {

namespace fs = std::filesystem;

// zemble-standin on a free port, stopped when the object goes.
class Standin {
 public:
  // Each instance gets its own directory, numbered through n_ within the process. It starts the
  // binary named by ZEMBLE_STANDIN, or else the one in the build directory, on port 0 with a port
  // file and a data directory. The child's stdout goes to /dev/null, and the constructor blocks in
  // run_until until a port number can be read from the file.
  explicit Standin(std::vector<std::string> args) {
    dir_ = fs::temp_directory_path() /
           ("zemble-standin-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    fs::create_directories(dir_);
    const char* bin = std::getenv("ZEMBLE_STANDIN");
    std::string path = bin ? bin : ZEMBLE_BINARY_DIR "/zemble-standin";
    args.insert(args.begin(), {path, "--port", "0", "--port-file", (dir_ / "port").string(), "--data-dir",
                               (dir_ / "data").string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A failed spawn leaves pid_ at -1, which the destructor treats as no child to stop.
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The read succeeds only once an integer can be extracted from the port file, so a missing or
    // still-empty file keeps the loop waiting.
    testing::run_until([this] {
      std::ifstream in(dir_ / "port");
      return static_cast<bool>(in >> port_);
    });
  }
  // SIGTERM is followed by waitpid, so the child has exited before its directory is removed.
  ~Standin() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  static inline int n_ = 0;
};

class ReleaseRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    utils::set_ui_hooks({});
    utils::take_unprinted_output();
    http::set_default_client(nullptr);
  }
  void TearDown() override { unsetenv("ZEMBLE_CLOUD_URL"); }

  // Runs the update check as version 1.0.0 against `standin`; returns the printed texts.
  std::vector<std::string> check(const Standin& standin) {
    setenv("ZEMBLE_CLOUD_URL", standin.url().c_str(), 1);
    // No http_client seam is set here, so the request goes through the default client that SetUp
    // cleared.
    UpdateCheckSeams seams;
    // A fixed 1.0.0 with an unmanaged installer means any newer answer prints the form that simply
    // asks the user to upgrade.
    seams.current_version = [] { return std::optional<std::string>("1.0.0"); };
    seams.installer_manages_package = []() -> Awaitable<bool> { co_return false; };
    run_until_complete(look_for_updates(seams));
    std::vector<std::string> out;
    for (const auto& p : utils::take_unprinted_output()) out.push_back(p.text.plain());
    return out;
  }
};

TEST_F(ReleaseRoutes, NewerVersionIsAnnounced) {
  Standin standin({"--latest-version", "1.0.1"});
  EXPECT_EQ(
      check(standin),
      (std::vector<std::string>{"\nA new version of Zemble is available: 1.0.1. Please upgrade."}));
}

// Each version mode of the standin must end with no output, even though the version on offer is
// 9.0.0.
TEST_F(ReleaseRoutes, FailureModesStaySilent) {
  // The redirect leads to an answer with a newer version: following it would print a notice.
  for (const char* mode : {"404", "redirect", "not-json", "slow"}) {
    SCOPED_TRACE(mode);
    Standin standin({"--latest-version", "9.0.0", "--version-mode", mode});
    EXPECT_TRUE(check(standin).empty());
  }
}

// The standin serves the written README. scan_readme must take the Command Reference section up to
// the --- line, return it and store the same object in the shared state.
TEST_F(ReleaseRoutes, ReadmeFeedsTheCommandReference) {
  fs::path readme =
      fs::temp_directory_path() / ("zemble-readme-" + std::to_string(::getpid()) + ".md");
  std::ofstream(readme) << "# zemble\n\n## Command Reference\n\n### /goal\nStart a goal.\n\n---\n";
  Standin standin({"--readme", readme.string()});
  setenv("ZEMBLE_CLOUD_URL", standin.url().c_str(), 1);
  Json got = run_until_complete(scan_readme());
  EXPECT_EQ(got.dump(), R"({"/goal":"Start a goal."})");
  EXPECT_EQ(get_state().command_ref.dump(), got.dump());
  fs::remove(readme);
}

}  // namespace
}  // namespace zemble
