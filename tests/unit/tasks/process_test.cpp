#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "zemble/support/process.hpp"

using namespace std::chrono_literals;
using zemble::ProcessOptions;
using zemble::ProcessResult;
using zemble::run_until_complete;

TEST(Process, CapturesOutputAndExitStatus) {
  auto r = run_until_complete(zemble::run_shell("printf 'out\\n'; printf 'err' >&2; exit 3"));
  EXPECT_EQ(r.stdout_text, "out\n");
  EXPECT_EQ(r.stderr_text, "err");
  EXPECT_EQ(r.returncode, 3);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.ok());

  auto ok = run_until_complete(zemble::run_process({"echo", "a b"}));
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.stdout_text, "a b\n");
}

TEST(Process, StdinWorkingDirectoryAndEnvironment) {
  auto dir = std::filesystem::temp_directory_path() / "zemble-process-test";
  std::filesystem::create_directories(dir);
  ProcessOptions opts;
  opts.cwd = dir;
  opts.stdin_data = "line1\nline2\n";
  opts.extra_env = {{"ZEMBLE_X", "42"}};
  auto r = run_until_complete(zemble::run_shell("wc -l; pwd; echo $ZEMBLE_X", opts));
  EXPECT_EQ(r.stdout_text, "2\n" + std::filesystem::canonical(dir).string() + "\n42\n");
}

TEST(Process, InvalidUtf8OutputIsReplaced) {
  auto r = run_until_complete(zemble::run_shell("printf 'a\\377b'"));
  EXPECT_EQ(r.stdout_text, "a\xEF\xBF\xBD" "b");
}

TEST(Process, CommandThatNeverRanIsNeverZero) {
  auto r = run_until_complete(zemble::run_process({"zemble-no-such-command-xyz"}));
  EXPECT_TRUE(r.error);
  EXPECT_NE(r.returncode, 0);
  EXPECT_FALSE(r.ok());
}

TEST(Process, TimeOutKillsTheWholeGroupAndIsNeverZero) {
  auto marker = std::filesystem::temp_directory_path() / "zemble-timeout-marker";
  std::filesystem::remove(marker);
  ProcessOptions opts;
  opts.timeout = 200ms;
  // The background child would create the marker after 1 s if it survived the kill.
  auto r = run_until_complete(
      zemble::run_shell("(sleep 1; touch " + marker.string() + ") & sleep 30; exit 0", opts));
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(r.error);
  EXPECT_NE(r.returncode, 0);
  std::this_thread::sleep_for(1500ms);  // give a surviving child the time to show itself
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, CancellationKillsTheProcess) {
  auto marker = std::filesystem::temp_directory_path() / "zemble-cancel-marker";
  std::filesystem::remove(marker);
  auto scenario = [&]() -> zemble::Awaitable<bool> {
    auto t = zemble::spawn_task(
        [](std::string m) -> zemble::Awaitable<void> {
          co_await zemble::run_shell("sleep 1; touch " + m);
        }(marker.string()),
        "shell");
    co_await zemble::sleep_for(100ms);
    t.cancel();
    co_await t.join();
    co_return t.cancelled();
  };
  EXPECT_TRUE(run_until_complete(scenario()));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
}
