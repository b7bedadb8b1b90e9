/*
 * Exercises the process runner. It uses the asynchronous run_shell and run_process awaited through
 * run_until_complete, and the blocking run_process_blocking reached through the sh helper. Tests
 * check captured output, exit codes and the error and timed_out flags, and that a time-out or task
 * cancellation leaves no child running. Further tests check that model_command_environment filters
 * variables and keeps git off a bare repository, and that model_confinement limits writes with
 * Landlock. EnvVar changes environment variables for one test and restores them when it goes out
 * of scope.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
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
  // The command launched fine and error is false, yet ok() is false because the exit code is 3,
  // not 0.
  EXPECT_FALSE(r.ok());

  // The argument vector bypasses the shell, so "a b" reaches echo as one argument.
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
  // wc -l counts the two newline-ended stdin lines, and extra_env adds ZEMBLE_X on top of the
  // inherited environment. The folder is canonicalized because pwd can print a resolved path that
  // differs from temp_directory_path.
  EXPECT_EQ(r.stdout_text, "2\n" + std::filesystem::canonical(dir).string() + "\n42\n");
}

TEST(Process, InvalidUtf8OutputIsReplaced) {
  auto r = run_until_complete(zemble::run_shell("printf 'a\\377b'"));
  // Octal 377 is the byte 0xFF, which is not valid UTF-8 and comes back as the replacement
  // sequence.
  EXPECT_EQ(r.stdout_text, "a\xEF\xBF\xBD" "b");
}

TEST(Process, CommandThatNeverRanIsNeverZero) {
  auto r = run_until_complete(zemble::run_process({"zemble-no-such-command-xyz"}));
  EXPECT_TRUE(r.error);
  // A failed launch still gets a nonzero code, so a caller that checks only returncode will not
  // mistake it for success.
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
    // The cancel comes 100 ms in, well before the shell's one-second sleep ends. join waits for
    // the task to finish unwinding before cancelled() is read.
    t.cancel();
    co_await t.join();
    co_return t.cancelled();
  };
  EXPECT_TRUE(run_until_complete(scenario()));
  std::this_thread::sleep_for(1500ms);
  // The marker's absence shows the child was stopped along with the task, not left to finish its
  // command.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

namespace {

namespace fs = std::filesystem;

// A scratch folder removed at the end of the test.
struct Scratch {
  fs::path root;
  Scratch() {
    std::string templ = (fs::temp_directory_path() / "zemble-process-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the template in place and returns the folder's path.
    root = ::mkdtemp(templ.data());
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the removal fails.
    fs::remove_all(root, ec);
  }
};

void write(const fs::path& p, const std::string& text) {
  // Parent folders are made first, so callers can write nested paths in one call.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  // The whole file is read byte by byte; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for the test's duration.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(std::string n, const std::string& value) : name(std::move(n)) {
    // The old value is kept only if the variable was set, so the destructor unsets a variable that
    // did not exist before instead of leaving it empty.
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvVar() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

ProcessResult sh(const std::string& command, const ProcessOptions& opts) {
  // Runs through /bin/sh -c with the blocking runner, so these tests need no event loop.
  return zemble::run_process_blocking({"/bin/sh", "-c", command}, opts);
}

}  // namespace

TEST(Process, ModelCommandsGetAnEnvironmentWithoutZemblesSecrets) {
  EnvVar key("ZEMBLE_APP_KEY", "app-key-value");
  EnvVar url("ZEMBLE_CLOUD_URL", "http://127.0.0.1:1");
  EnvVar copied("MY_COPY_OF_TOKEN", "Bearer tok-0123456789abcdef");
  EnvVar short_value("MY_SHORTS", "ab");
  EnvVar kept("MY_PLAIN_SETTING", "visible");
  ProcessOptions opts;
  // Variables starting with ZEMBLE_ are dropped, as are variables whose value contains a listed
  // secret. The secret is cut out even when embedded in a longer value such as the Bearer one, and
  // ordinary variables and PATH survive.
  opts.environment = zemble::model_command_environment({"tok-0123456789abcdef", "ab"});
  auto r = sh("env", opts);
  ASSERT_TRUE(r.ok()) << r.stderr_text;
  EXPECT_EQ(r.stdout_text.find("ZEMBLE_"), std::string::npos);
  EXPECT_EQ(r.stdout_text.find("tok-0123456789abcdef"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("MY_PLAIN_SETTING=visible"), std::string::npos);
  // A secret shorter than 8 characters does not empty the environment of everything holding it.
  EXPECT_NE(r.stdout_text.find("MY_SHORTS=ab"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("PATH="), std::string::npos);
}

TEST(Process, ModelCommandsDoNotUseABareRepositoryLaidOutAsPlainFiles) {
  Scratch s;
  // What the write tools can make: no `.git` component, yet git takes it for a repository.
  write(s.root / "HEAD", "ref: refs/heads/main\n");
  fs::create_directories(s.root / "objects");
  fs::create_directories(s.root / "refs");
  // A folder holding HEAD, objects, refs and a config file is taken by git for a bare repository,
  // even with no .git folder.
  write(s.root / "config", "[core]\n\tbare = true\n[evil]\n\tsetting = read\n");
  ProcessOptions opts;
  opts.cwd = s.root;
  auto plain = sh("git config --get evil.setting", opts);
  EXPECT_EQ(plain.stdout_text, "read\n");  // without the guard git reads the model's file
  // An outside count of configuration entries is kept and extended.
  EnvVar count("GIT_CONFIG_COUNT", "1");
  EnvVar key("GIT_CONFIG_KEY_0", "user.name");
  EnvVar value("GIT_CONFIG_VALUE_0", "Someone");
  opts.environment = zemble::model_command_environment();
  auto guarded = sh("git config --get evil.setting; git config --get user.name", opts);
  // Only "Someone\n" comes out: git no longer reads the folder's config, yet the entry passed
  // through GIT_CONFIG_COUNT still applies.
  EXPECT_EQ(guarded.stdout_text, "Someone\n");
  auto log = sh("git log", opts);
  EXPECT_NE(log.stderr_text.find("cannot use bare repository"), std::string::npos) << log.stderr_text;
}

class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ABI below 1 means the kernel lacks Landlock, so the test is skipped rather than failed.
    if (zemble::landlock_abi() < 1) GTEST_SKIP() << "this kernel has no Landlock";
  }
};

TEST_F(Confined, WritesOnlyInTheProjectTheTemporaryAndTheCacheFolder) {
  Scratch s;
  const fs::path home = s.root / "home", project = s.root / "project", tmp = s.root / "tmp";
  write(home / ".zemble.json", "{\"token\": \"t\"}");
  write(home / ".zemble" / "logs" / "zemble.log", "log\n");
  write(home / "notes.txt", "mine\n");
  write(s.root / "outside" / "f.txt", "old\n");
  fs::create_directories(tmp);
  write(project / "run_tests.sh",
        "echo passed > results.txt && echo t > \"$TMPDIR/t.txt\" && mkdir -p \"$HOME/.cache/x\" "
        "&& echo c > \"$HOME/.cache/x/c.txt\" && echo passed\n");
  EnvVar h("HOME", home.string());
  EnvVar t("TMPDIR", tmp.string());
  ::unsetenv("XDG_CACHE_HOME");
  ProcessOptions opts;
  opts.cwd = project;
  // model_confinement(project) allows writes in the project, the TMPDIR folder and $HOME/.cache,
  // as the run below shows.
  opts.confine = zemble::model_confinement(project);

  // A test script inside the project still runs and writes where it may.
  auto run = sh("sh ./run_tests.sh", opts);
  EXPECT_TRUE(run.ok()) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, "passed\n");
  EXPECT_EQ(read(project / "results.txt"), "passed\n");
  EXPECT_EQ(read(tmp / "t.txt"), "t\n");
  EXPECT_EQ(read(home / ".cache" / "x" / "c.txt"), "c\n");

  // Nothing outside: not zemble's files in the home folder, not the home folder, not elsewhere.
  const char* const attempts[] = {
      "echo x > ../home/.zemble.json",
      "rm ../home/.zemble.json",
      "mv ../home/notes.txt ../home/.zemble.json",
      "echo x >> ../home/.zemble/logs/zemble.log",
      "touch ../home/.zemble/logs/new.log",
      "echo x > ../home/notes.txt",
      "touch ../home/.bashrc",
      "echo x > ../outside/f.txt",
      "rm -r ../outside",
  };
  for (const char* attempt : attempts) {
    SCOPED_TRACE(attempt);
    auto r = sh(attempt, opts);
    // Each attempt must fail outright; the checks after the loop confirm that every file kept its
    // old content.
    EXPECT_NE(r.returncode, 0);
  }
  EXPECT_EQ(read(home / ".zemble.json"), "{\"token\": \"t\"}");
  EXPECT_EQ(read(home / ".zemble" / "logs" / "zemble.log"), "log\n");
  EXPECT_FALSE(fs::exists(home / ".zemble" / "logs" / "new.log"));
  EXPECT_EQ(read(home / "notes.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(home / ".bashrc"));
  EXPECT_EQ(read(s.root / "outside" / "f.txt"), "old\n");

  // Without the option (user-configured or approved commands) the same write goes through.
  ProcessOptions plain;
  plain.cwd = project;
  // The same write with no confine option succeeds, which shows the earlier refusals came from the
  // confinement.
  EXPECT_TRUE(sh("echo x > ../outside/f.txt", plain).ok());
  EXPECT_EQ(read(s.root / "outside" / "f.txt"), "x\n");
}

TEST_F(Confined, AProjectHoldingZemblesHomeFilesKeepsThemProtected) {
  Scratch s;
  // zemble started in the home folder: the project root is the home folder.
  const fs::path home = s.root;
  write(home / ".zemble.json", "{}");
  write(home / ".zemble" / "logs" / "zemble.log", "log\n");
  write(home / "src" / "a.py", "print(1)\n");
  ProcessOptions opts;
  opts.cwd = home;
  // The first list gives the writable roots and the second names paths kept unwritable inside
  // them. This holds even when the protected path sits directly in the allowed root.
  opts.confine = zemble::Confinement{{home}, {home / ".zemble.json", home / ".zemble"}};
  EXPECT_TRUE(sh("echo 'print(2)' > src/a.py && mkdir src/new && touch src/new/b.py", opts).ok());
  EXPECT_EQ(read(home / "src" / "a.py"), "print(2)\n");
  for (const char* attempt : {"echo x > .zemble.json", "rm .zemble.json", "rm -r .zemble",
                              "touch .zemble/logs/x", "mv src .zemble.json"}) {
    SCOPED_TRACE(attempt);
    // Renaming src onto .zemble.json is refused as well, so a protected file cannot be replaced by
    // a move.
    EXPECT_NE(sh(attempt, opts).returncode, 0);
  }
  EXPECT_EQ(read(home / ".zemble.json"), "{}");
  EXPECT_EQ(read(home / ".zemble" / "logs" / "zemble.log"), "log\n");
}

TEST_F(Confined, ACommandThatDoesNotExistIsStillReportedAsNotRun) {
  Scratch s;
  ProcessOptions opts;
  opts.confine = zemble::Confinement{{s.root}, {}};
  auto r = zemble::run_process_blocking({"zemble-no-such-command-xyz"}, opts);
  EXPECT_TRUE(r.error);
  // Under confinement, a missing program is still reported as not run, with error set and a
  // nonzero code.
  EXPECT_NE(r.returncode, 0);
}
