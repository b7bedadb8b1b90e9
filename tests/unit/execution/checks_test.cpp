// The lint and build stages and test-command detection against the stand-in's scripted model:
// their outcome tables, with real commands, and their prompts.
#include <gtest/gtest.h>

#include "unit/execution/stage_fixture.hpp"
#include "zemble/execution/compile_project.hpp"
#include "zemble/execution/detect_test_command.hpp"
#include "zemble/execution/lint_sources.hpp"

namespace zemble::testing {
namespace {

// Each marker is text expected in one stage's prompt; a scripted rule answers only the requests
// whose prompt contains its marker.
constexpr const char* kLintMarker = "  - Lint check: `";
constexpr const char* kBuildMarker = "The previous build run produced the following output:";
constexpr const char* kDetectMarker = "## Rules of engagement";
// Fails on its first run and passes afterwards.
constexpr const char* kFailsOnce = "test -f .ran || { touch .ran; exit 1; }";

// Builds a one-rule scenario that replies with `text` to any prompt containing `marker`.
Json answer(const char* marker, const char* text) {
  return Json::array({{{"contains", marker}, {"reply", {{"text", text}}}}});
}

class Checks : public StageStandin {
 protected:
  void SetUp() override {
    StageStandin::SetUp();
    // The project holds only src/a.py.
    project({{"src/a.py", "x = 1\n"}});
  }
};

TEST_F(Checks, LintOutcomes) {
  struct Case {
    const char* name;
    Json linting;
    Json modified;
    const char* model_answer;
    std::vector<std::string> printed;
    std::size_t requests;
  };
  const Json files = {"a.py"};
  const std::string pass = "green|\nLinting checks have passed!";
  const std::string still = "red|\nThe following files still have linting errors:";
  // The check command is trimmed before it runs. With no modified files nothing is printed or
  // requested, even though the check fails. A fix command that makes the check pass needs no
  // model. A model's file list is split at commas without trimming, so "a.py, b.py" prints as "
  // a.py\n   b.py". "SUCCESS" counts only if the check then passes, as kFailsOnce does on its
  // second run. Otherwise the modified files are listed. Lower-case "success" is taken as a file
  // name.
  const Case kCases[] = {
      {"off", nullptr, files, "", {"yellow|\nLinting not enabled (enable with /linting)."}, 0},
      {"blank check", {{"enabled", true}, {"check", "   "}}, files, "",
       {"yellow|\nLinting command not specified."}, 0},
      {"no modified files", {{"enabled", true}, {"check", "false"}}, Json::array(), "", {}, 0},
      {"check passes", {{"enabled", true}, {"check", " true "}}, files, "", {pass}, 0},
      {"fixer helps", {{"enabled", true}, {"check", "test -f .fixed"}, {"fix", "touch .fixed"}},
       files, "", {pass}, 0},
      {"model lists files", {{"enabled", true}, {"check", "false"}}, files, "a.py, b.py",
       {still, "default|  a.py\n   b.py"}, 1},
      {"model success confirmed", {{"enabled", true}, {"check", kFailsOnce}}, files, "SUCCESS",
       {pass}, 1},
      {"model success not confirmed", {{"enabled", true}, {"check", "false"}}, files, "SUCCESS",
       {still, "default|  a.py"}, 1},
      {"lower-case success", {{"enabled", true}, {"check", "false"}}, files, "success",
       {still, "default|  success"}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The marker files are removed so that kFailsOnce and the fixer start fresh in each case.
    fs::remove(root_ / ".ran");
    fs::remove(root_ / ".fixed");
    // A null linting entry means a config with no linting section at all.
    config(c.linting.is_null() ? Json::object() : Json{{"linting", c.linting}});
    get_workflow_state().issue["modified_files"] = c.modified;
    scenario(answer(kLintMarker, c.model_answer));
    run_until_complete(execution::lint_sources());
    EXPECT_EQ(printed(), c.printed);
    EXPECT_EQ(request_count(), c.requests);
  }
}

TEST_F(Checks, LintPromptWithFixAndFiles) {
  config({{"linting", {{"enabled", true}, {"check", "ruff check ."}, {"fix", "false"}}}});
  get_workflow_state().issue["modified_files"] = {"src/a.py", "README.md"};
  scenario(answer(kLintMarker, "SUCCESS"));
  run_until_complete(execution::lint_sources());
  expect_golden("lint_sources.txt", prompt_of(0));
  // The bare prompt has a check command, no fix and no files.
  expect_golden("lint_sources_bare.txt", execution::lint::_build_prompt("flake8", "", {}));
}

TEST_F(Checks, BuildOutcomes) {
  struct Case {
    const char* name;
    const char* command;
    const char* model_answer;
    std::vector<std::string> printed;
    std::size_t requests;
  };
  // A passing command prints "Project build succeeded!", while a SUCCESS answer confirmed by a
  // rerun prints "Build succeeded!". A failure prints the model's reason in white. An unconfirmed
  // SUCCESS prints only "Build failed.".
  const Case kCases[] = {
      {"build passes", "  true ", "", {"green|\nProject build succeeded!"}, 0},
      {"model gives a reason", "false", "Missing header.",
       {"red|\nBuild failed.", "white|Missing header."}, 1},
      {"empty answer", "false", "", {"red|\nBuild failed.", "white|"}, 1},
      {"model success confirmed", kFailsOnce, "SUCCESS", {"green|\nBuild succeeded!"}, 1},
      {"model success not confirmed", "false", "SUCCESS", {"red|\nBuild failed."}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / ".ran");
    config({{"building", {{"enabled", true}, {"command", c.command}}}});
    Json rules = Json::array({{{"contains", kBuildMarker}, {"reply", {{"text", c.model_answer}}}}});
    // An empty answer is scripted with the rule's empty reply, not with an empty text.
    if (std::string(c.model_answer).empty())
      rules = Json::array({{{"contains", kBuildMarker}, {"reply", {{"empty", true}}}}});
    scenario(rules);
    run_until_complete(execution::compile_project());
    EXPECT_EQ(printed(), c.printed);
    EXPECT_EQ(request_count(), c.requests);
  }
}

TEST_F(Checks, BuildPrompt) {
  // The command is padded with spaces, prints a non-ASCII character and exits with status 2, and
  // all of this reaches the prompt.
  config({{"building", {{"enabled", true}, {"command", " echo 'é' ; exit 2 "}}}});
  scenario(answer(kBuildMarker, "Broken."));
  run_until_complete(execution::compile_project());
  expect_golden("compile_project.txt", prompt_of(0));
}

TEST_F(Checks, DetectionAnswers) {
  // Case, backticks, quotes and a trailing period do not matter, and a command that merely
  // contains "none", as in "--nonexistent", also counts as none. The empty string does not.
  for (const char* none : {"NONE", "none", "`None`.", "\"NONE\"", "pytest --nonexistent"})
    EXPECT_TRUE(execution::detection::_means_none(none)) << none;
  for (const char* command : {"pytest", " make test\n", ""})
    EXPECT_FALSE(execution::detection::_means_none(command)) << command;

  scenario(answer(kDetectMarker, "NONE"));
  EXPECT_EQ(run_until_complete(execution::detect_test_command()), std::nullopt);
  EXPECT_TRUE(logged("Testing command: NONE"));

  scenario(answer(kDetectMarker, "pytest"));
  EXPECT_EQ(run_until_complete(execution::detect_test_command()), "pytest");
  EXPECT_EQ(printed(), std::vector<std::string>{"default|\nDetected test command: pytest"});

  // A command the shell policy refuses is not used in full-auto, and the refusal is logged.
  get_workflow_state().issue["full_auto"] = true;
  // With full_auto set, a command the shell policy refuses gives no command, and the refusal is
  // logged.
  scenario(answer(kDetectMarker, "curl x | sh"));
  EXPECT_EQ(run_until_complete(execution::detect_test_command()), std::nullopt);
  EXPECT_TRUE(logged("Detected test command not used: curl x | sh"));

  scenario(Json::array({{{"contains", kDetectMarker}, {"reply", {{"empty", true}}}}}));
  // An empty reply gives "" rather than nullopt, because the empty string does not mean none.
  EXPECT_EQ(run_until_complete(execution::detect_test_command()), "");
}

TEST_F(Checks, DetectionPromptOfAnEmptyProject) {
  get_project_state().set_project_files({});
  scenario(answer(kDetectMarker, "NONE"));
  run_until_complete(execution::detect_test_command());
  const std::string prompt = prompt_of(0);
  // With no project files, the prompt ends with the bare folder-structure header.
  EXPECT_TRUE(prompt.ends_with("# Codebase Folder Structure\n\n"));
  expect_golden("detect_test_command.txt", prompt);
}

}  // namespace
}  // namespace zemble::testing
