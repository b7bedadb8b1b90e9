// /upgrade with a stand-in installer script: it lists what it is told to, records the words it
// was run with and ends as told.
#include <gtest/gtest.h>

#include "settings_app_fixture.hpp"
#include "zemble/command_handlers/on_upgrade_command.hpp"

namespace zemble::command_handlers {
namespace {

namespace fs = std::filesystem;

using Strings = std::vector<std::string>;
using zemble::testing::run_until;

class UpgradeCommand : public zemble::testing::SettingsAppFixture {
 protected:
  void TearDown() override {
    unsetenv("ZEMBLE_INSTALLER");
    unsetenv("ZEMBLE_INSTALLER_UPGRADE_ARG");
    if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
    SettingsAppFixture::TearDown();
  }

  // An installer at `folder`/fake-pip whose list prints `listing`; its upgrade writes its words
  // to a file, prints "warning" on stderr and exits with `status`.
  fs::path installer(const fs::path& folder, const std::string& listing, int status) {
    fs::create_directories(folder);
    const fs::path script = folder / "fake-pip";
    std::ofstream(script) << "#!/bin/sh\nif [ \"$1\" = list ]; then printf '" << listing
                          << "'; exit 0; fi\necho \"$@\" > '" << (dir_ / "ran").string()
                          << "'\necho 'network down' >&2\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  void run() { run_task(on_upgrade_command()); }
  std::string ran() {
    std::ifstream in(dir_ / "ran");
    std::string words;
    std::getline(in, words);
    return words;
  }
  std::string old_path_;
};

TEST_F(UpgradeCommand, RunsTheInstallersUpgradeAndReportsTheCode) {
  struct Case {
    const char* name;
    int status;
    std::string said;
  };
  const Case kCases[] = {
      {"success with stderr", 0,
       "green|\nUpgrade complete. Please restart Zemble for changes to take effect."},
      {"failure", 1, "red|\nUpgrade failed. Please upgrade manually."},
  };
  setenv("ZEMBLE_INSTALLER_UPGRADE_ARG", "install --upgrade", 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printed_.clear();
    fs::remove(dir_ / "ran");
    setenv("ZEMBLE_INSTALLER", installer(dir_ / "bin", "zemble 0.1.0\\n", c.status).c_str(), 1);
    app_->disable_input("before");
    run();
    EXPECT_EQ(printed_, Strings{c.said});
    EXPECT_EQ(ran(), "install --upgrade zemble");
    EXPECT_FALSE(app_->input->disabled());  // given back with enable_input
  }
  EXPECT_NE(log_text().find("Upgrade failed: network down"), std::string::npos);
  EXPECT_EQ(prompts_, 0);
}

TEST_F(UpgradeCommand, UnmanagedInstallationOnlyGetsTheNotice) {
  const std::string notice =
      "yellow|\nZemble was not installed with fake-pip, so it cannot be upgraded using this "
      "command.";
  struct Case {
    const char* name;
    std::string listing;
  };
  const Case kCases[] = {{"not listed", "other 1.0\\n"},
                         {"longer name only", "zemble-extras 1.0\\n"}};
  const fs::path bin = dir_ / "bin";
  old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  setenv("ZEMBLE_INSTALLER", "fake-pip", 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printed_.clear();
    installer(bin, c.listing, 0);
    run();
    EXPECT_EQ(printed_, Strings{notice});
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
  }
  EXPECT_EQ(prompts_, 0);
}

// The working folder is the project: an installer found only there (through an empty search-path
// entry) is not the user's installer and is never run.
TEST_F(UpgradeCommand, InstallerInTheProjectFolderIsNotRun) {
  installer(get_state().project.project_root, "zemble 1.0\\n", 0);
  old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (":" + old_path_).c_str(), 1);
  setenv("ZEMBLE_INSTALLER", "fake-pip", 1);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(get_state().project.project_root);
  run();
  fs::current_path(old_cwd);
  EXPECT_EQ(printed_.size(), 1u);
  EXPECT_NE(printed_[0].find("cannot be upgraded"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

}  // namespace
}  // namespace zemble::command_handlers
