// The shell tool the model runs without asking, run for real in a scratch project.
#include "zemble/ai/tools/run_safe_command.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/ai/tools/tools.hpp"
#include "zemble/support/process.hpp"
#include "zemble/utils.hpp"

namespace zemble::ai::tools {
namespace {

using testing::ToolProject;
namespace fs = std::filesystem;

class RunSafeCommand : public ToolProject {
 protected:
  std::string run(const std::string& command) {
    return run_until_complete(run_safe_command(command));
  }
  Json record(const std::string& command) { return Json::parse(run(command)); }
};

TEST_F(RunSafeCommand, RefusalAndFailureTexts) {
  // The exact form of a refusal: five keys, indented by two, no timed_out.
  EXPECT_EQ(run("   "),
            "{\n  \"command\": \"\",\n  \"stdout\": \"\",\n  \"stderr\": \"Empty command "
            "received.\",\n  \"returncode\": null,\n  \"error\": true\n}");
  struct Case {
    const char* command;
    const char* held;  // the command as the result names it
    const char* message;
  };
  const Case kCases[] = {
      {" \t\n", "", "Empty command received."},
      {"ls 'a", "ls 'a", "Error running the command"},
      {"ls a\\", "ls a\\", "Error running the command"},
      {"\"\"", "\"\"", "BLOCKED: Command `` is not authorised."},
      {"  rm -rf build ", "rm -rf build", "BLOCKED: Command `rm` is not authorised."},
      {"echo hi > out.txt", "echo hi > out.txt",
       "BLOCKED: Output redirection operators ('>', '>>', '1>', '1>>', '2>', '2>>', '&>', '&>>') "
       "are not allowed."},
  };
  write("build/keep.txt", "k");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run(c.command), shell_error(c.held, c.message));
  }
  EXPECT_TRUE(fs::exists(root_ / "build/keep.txt"));
  EXPECT_FALSE(fs::exists(root_ / "out.txt"));
  const auto lines = logs();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "info [TOOL] run_safe_command('  rm -rf build ')"),
      lines.end());
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.rfind("error Error executing shell command 'ls 'a': ", 0) == 0;
                         }),
            lines.end());
}

TEST_F(RunSafeCommand, AllowedCommandRunsTrimmedAndReportsItsRecord) {
  write("a.txt", "alpha\n");
  const Json ok = record("  cat a.txt  ");
  EXPECT_EQ(ok, (Json{{"command", "cat a.txt"},
                      {"stdout", "alpha\n"},
                      {"stderr", ""},
                      {"returncode", 0},
                      {"error", nullptr},
                      {"timed_out", false}}));
  const Json failed = record("cat missing.txt");
  EXPECT_EQ(failed["returncode"], 1);
  EXPECT_FALSE(failed["stderr"].get<std::string>().empty());
  EXPECT_EQ(failed["timed_out"], false);
  // Nothing the policy refuses is logged beyond the call's line.
  for (const auto& l : logs()) EXPECT_EQ(l.rfind("error", 0), std::string::npos) << l;
}

TEST_F(RunSafeCommand, ProjectCommandsRunAsConfigured) {
  write("lint.sh", "#!/bin/sh\necho linted \"$@\"\n");
  fs::permissions(root_ / "lint.sh", fs::perms::owner_exec, fs::perm_options::add);
  get_project_state().project_config =
      Json{{"linting", {{"check", "./lint.sh"}}}, {"testing", {{"command", "./lint.sh"}}}};
  EXPECT_EQ(record("./lint.sh")["stdout"], "linted\n");
  EXPECT_EQ(record("./lint.sh --fast")["stdout"], "linted --fast\n");
  EXPECT_EQ(record("./lint.sh; touch marker")["stderr"].get<std::string>().rfind("BLOCKED:", 0),
            0u);
  EXPECT_FALSE(fs::exists(root_ / "marker"));
}

TEST_F(RunSafeCommand, InjectedCommandsNeverRun) {
  const std::string m = (root_ / "marker").string();
  const std::string kCases[] = {
      "ls; touch " + m,
      "ls\ntouch " + m,
      "ls\rtouch " + m,
      "ls $(touch " + m + ")",
      "ls `touch " + m + "`",
      "ls && touch " + m,
      "ls || touch " + m,
      "ls & touch " + m,
      "ls | sh -c 'touch " + m + "'",
      "cat <(touch " + m + ")",
      "echo x | xargs touch " + m,
      "find . -exec touch " + m + " ;",
      "ls\"\";touch " + m,
      "git -c core.pager='touch " + m + "' log",
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c);
    const Json r = record(c);
    EXPECT_EQ(r["stderr"].get<std::string>().rfind("BLOCKED:", 0), 0u) << r.dump();
    EXPECT_EQ(r["returncode"], nullptr);
    EXPECT_FALSE(fs::exists(m));
  }
}

TEST_F(RunSafeCommand, EnvironmentHoldsNoSecrets) {
  const std::string token = "id-token-0123456789";
  get_state().auth.firebase_id_token = token;
  get_state().user_settings = Json{{"login", {{"token", "saved-refresh-9876543210"}}}};
  setenv("LEAKY_COPY", token.c_str(), 1);
  setenv("LEAKY_SAVED", "x saved-refresh-9876543210", 1);
  setenv("ZEMBLE_SECRET_KEY", "zemble-own", 1);
  const std::string out = record("env")["stdout"];
  unsetenv("LEAKY_COPY");
  unsetenv("LEAKY_SAVED");
  unsetenv("ZEMBLE_SECRET_KEY");
  EXPECT_NE(out.find("PATH="), std::string::npos);
  for (const char* leak : {"id-token-0123456789", "saved-refresh-9876543210", "zemble-own"})
    EXPECT_EQ(out.find(leak), std::string::npos) << leak;
}

TEST_F(RunSafeCommand, OutputIsCapped) {
  write("big.txt", std::string(SHELL_OUTPUT_LIMIT + 5000, 'x'));
  const std::string out = record("cat big.txt")["stdout"];
  const std::string notice =
      "\n[output truncated after " + std::to_string(SHELL_OUTPUT_LIMIT) + " bytes]";
  EXPECT_EQ(out, std::string(SHELL_OUTPUT_LIMIT, 'x') + notice);
}

TEST_F(RunSafeCommand, RunsConfinedToTheProject) {
  if (landlock_abi() < 1) GTEST_SKIP() << "no Landlock in this kernel";
  // The configured test command is the one road by which an allowed command writes.
  write("t.sh", "#!/bin/sh\ntouch inside.txt && touch \"$1\"\n");
  fs::permissions(root_ / "t.sh", fs::perms::owner_exec, fs::perm_options::add);
  get_project_state().project_config = Json{{"testing", {{"command", "./t.sh"}}}};
  // The scratch folder lies in the temporary folder, which confined commands may write to.
  fs::create_directories(base_ / "tmp");
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved = tmpdir ? tmpdir : "";
  setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
  const Json r = record("./t.sh " + (outside_ / "escaped.txt").string());
  if (tmpdir)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_NE(r["returncode"], 0);
  EXPECT_TRUE(fs::exists(root_ / "inside.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "escaped.txt"));
}

TEST_F(RunSafeCommand, BothToolsAreInTheTable) {
  const auto invoke = [](const char* name, Json args) {
    return run_until_complete(invoke_tool(*find_tool(name), std::move(args)));
  };
  EXPECT_EQ(invoke("run_safe_command", Json{{"command", " "}}),
            shell_error("", "Empty command received."));
  EXPECT_EQ(invoke("run_any_command", Json{{"command", " "}, {"reason", "r"}}),
            shell_error("", "Empty command received."));
  EXPECT_EQ(invoke("run_any_command", Json{{"command", "ls"}}),
            "run_any_command() missing 1 required positional argument: 'reason'");
  EXPECT_EQ(invoke("run_safe_command", Json{{"command", nullptr}}),
            "run_safe_command() argument 'command' must be str, not NoneType");
}

TEST(CanonicalizeCommand, OnlySameCommandsShareAKey) {
  struct Case {
    const char* command;
    const char* key;
  };
  const Case kCases[] = {
      {"  ls   -la\t. ", "ls -la ."},
      {"echo 'a   b'  c", "echo 'a   b' c"},
      {"echo \"a  \\\"  b\"   c", "echo \"a  \\\"  b\" c"},
      {"echo a\\   b", "echo a\\  b"},
      {"echo \"$(echo \"a  b\")\"", "echo \"$(echo \"a  b\")\""},
      {"echo `echo  x`", "echo `echo  x`"},
      {"cat <<EOF\n  x  y\nEOF", "cat <<EOF\n  x  y\nEOF"},
      {"ls\n  ls", "ls\n ls"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(utils::canonicalize_command(c.command), c.key);
  }
  EXPECT_NE(utils::canonicalize_command("rm a b"), utils::canonicalize_command("rm 'a b'"));
  EXPECT_NE(utils::canonicalize_command("rm a\\ b"), utils::canonicalize_command("rm a b"));
}

}  // namespace
}  // namespace zemble::ai::tools
