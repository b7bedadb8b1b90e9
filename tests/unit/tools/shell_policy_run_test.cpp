// Commands the policy allows, run for real as the shell tools run them: they leave the project and
// everything around it as they found it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tool_fixture.hpp"
#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/support/process.hpp"

namespace {

namespace fs = std::filesystem;
using zemble::ai::tools::is_command_blocked;

class AllowedCommandsRun : public zemble::testing::ToolProject {
 protected:
  // Every file beneath the scratch folder (project and outside) with its contents; git's own
  // folder is left out, since reading commands refresh its index.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(base_);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      files[it->path().string()] = it->is_regular_file() ? read(it->path()) : "<folder>";
    }
    return files;
  }

  zemble::ProcessResult run(const std::string& command) {
    zemble::ProcessOptions opts;
    opts.cwd = root_;
    opts.environment = zemble::model_command_environment();
    return zemble::run_process_blocking({"/bin/sh", "-c", command}, opts);
  }
};

TEST_F(AllowedCommandsRun, LeaveEveryFileAsItWas) {
  write("a.py", "import os\nprint('a')\n");
  write("src/b.txt", "beta\nalpha\nbeta\n");
  write("sub/c.txt", "gamma\n");
  write(outside_ / "keep.txt", "outside\n");
  for (const char* setup :
       {"git init -q", "git add -A", "git -c user.name=t -c user.email=t@t commit -qm first"}) {
    zemble::ProcessOptions opts;
    opts.cwd = root_;
    ASSERT_TRUE(zemble::run_process_blocking({"/bin/sh", "-c", setup}, opts).ok()) << setup;
  }
  const auto before = snapshot();
  const char* const commands[] = {
      "ls -la | grep a",
      "find . -name '*.py' -print",
      "sed -n 1p a.py",
      "sort src/b.txt | uniq -c",
      "head -1 a.py && wc -l a.py && tail -n 1 src/b.txt",
      "cut -c1-3 src/b.txt | tr a-z A-Z",
      "nl a.py; stat a.py; du -s .; file a.py",
      "less a.py",
      "more src/b.txt",
      "cd sub && ls && pwd",
      "date +%Y; uname -s; id -u",
      "env | grep -c PATH",
      "git status --short; git log --oneline -1; git diff --stat; git -C sub status",
      "git config --get core.bare; git branch -a; git tag -l",
      "echo hi",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ASSERT_FALSE(is_command_blocked(std::string(command)).first);
    const auto r = run(command);
    EXPECT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.returncode, 0) << r.stderr_text;
  }
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
