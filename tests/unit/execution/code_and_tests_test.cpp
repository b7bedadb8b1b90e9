// The code-writing and test stages against the stand-in's scripted model, on a small project whose
// test command is a real script that fails until the code is fixed.
#include <gtest/gtest.h>

#include <fstream>

#include "unit/execution/stage_fixture.hpp"
#include "zemble/ai/llm.hpp"
#include "zemble/ai/tools/remove_file.hpp"
#include "zemble/execution/find_failing_tests.hpp"
#include "zemble/execution/generate_code.hpp"
#include "zemble/execution/repair_tests.hpp"

namespace zemble::testing {
namespace {

// The first two markers are text in the code and repair prompts, and the third is text in the
// failing-test extraction prompt. They route the scripted replies.
constexpr const char* kCodeMarker = "==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==";
constexpr const char* kRepairMarker = "==ZEM==REPAIR_TESTS_INSTRUCTIONS==BLE==";
constexpr const char* kExtractMarker = "Executed Test Command: `";

Json call(const char* name, Json args) { return {{"name", name}, {"args", std::move(args)}}; }
// The turn and times keys are added only when given (turn from 0, times from 1). Otherwise the
// rule has neither key.
Json rule(const char* marker, Json reply, int turn = -1, int times = 0) {
  Json r = {{"contains", marker}, {"reply", std::move(reply)}};
  if (turn >= 0) r["turn"] = turn;
  if (times > 0) r["times"] = times;
  return r;
}
Json text(const char* t) { return {{"text", t}}; }
// An extraction answer naming tests/test_app.sh as the one failing file.
Json one_failing_file() {
  return {{"final_answer",
           {{"test_files",
             {{{"filepath", "tests/test_app.sh"}, {"why_failed", "- greeting: not polite"}}}}}}};
}

class CodeAndTests : public StageStandin {
 protected:
  void SetUp() override {
    StageStandin::SetUp();
    project({{"src/app.py", "print('hi')\n"},
             {"old.py", "x\n"},
             {"keep.py", "y\n"},
             {"tests/test_app.sh", "grep -q polite src/app.py\n"}});
    // The test script fails and names tests/test_app.sh until src/app.py contains "polite", so
    // only an edit of app.py makes it pass.
    executable("run_tests.sh",
               "#!/bin/sh\ngrep -q polite src/app.py || { echo 'FAIL tests/test_app.sh'; exit 1; "
               "}\necho ok\n");
    config({{"testing", {{"enabled", true}, {"command", "./run_tests.sh"}}}});
  }
  void repair() { run_until_complete(execution::repair_tests("./run_tests.sh")); }
  bool logged_line(const std::string& part) { return logged(part); }
};

// The plan allows removing old.py and gone.py, while the model also tries to remove keep.py.
TEST_F(CodeAndTests, CodeIsWrittenThroughToolsAndOnlyPlannedFilesAreRemoved) {
  write("AGENTS.md", "Use four spaces.");
  Json& issue = get_workflow_state().issue;
  issue["clarified_goal"] = "Make the greeting polite, please.";
  issue["proposal"] = {{"text", "Change the greeting."}, {"remove_files", {"old.py", "gone.py"}}};
  issue["epic_text"] = "\nA friendlier app.\n";
  scenario({rule(kCodeMarker,
                 {{"tool_calls",
                   {call("save_file",
                         {{"filepath", "src/app.py"}, {"contents", "print('polite hi')\n"}}),
                    call("remove_file", {{"filepath", "keep.py"}}),
                    call("remove_file", {{"filepath", "old.py"}})}}},
                 0),
            rule(kCodeMarker,
                 {{"final_answer",
                   {{"deltas",
                     {{{"filepath", "src/app.py"}, {"deleted", false}, {"explanation", "Polite."}},
                      {{"filepath", "old.py"}, {"deleted", true}, {"explanation", "Unused."}}}}}}})});

  // On turn 0 the model calls the tools, and the following request gets the final deltas.
  const Json deltas = run_until_complete(execution::generate_code());

  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0]["filepath"], "src/app.py");
  EXPECT_EQ(read("src/app.py"), "print('polite hi')\n");
  EXPECT_FALSE(fs::exists(root_ / "old.py"));
  EXPECT_EQ(read("keep.py"), "y\n");  // not in the plan: refused, still there
  // The refusal message for keep.py reaches the model in the second request, which carries the
  // tool results.
  EXPECT_NE(request_dump(1).find(ai::tools::_UNAUTHORIZED_DELETE_MESSAGE), std::string::npos);
  // Outside generate_code, deletion is no longer limited to the plan.
  EXPECT_TRUE(ai::tools::_deletion_is_authorized("keep.py"));  // the scope is closed again
  expect_golden("generate_code_goal.txt", prompt_of(0));
}

TEST_F(CodeAndTests, SubtaskPromptAndAnEmptyAnswer) {
  get_workflow_state().issue["proposal"] = {{"remove_files", {"old.py"}}};
  scenario({rule(kCodeMarker, {{"final_answer", {{"deltas", Json::array()}}}})});
  // The subtask's own remove_files list is the one that goes into the prompt.
  const Json subtask = {{"task_id", "ST-1"},
                        {"instructions", "Change the greeting text."},
                        {"modify_files", {"src/app.py"}},
                        {"context_files", {"src/app.py", "keep.py"}},
                        {"remove_files", {"old.py", "keep.py"}}};
  EXPECT_EQ(run_until_complete(execution::generate_code(subtask)), Json::array());
  expect_golden("generate_code_subtask.txt", prompt_of(0));
}

TEST_F(CodeAndTests, FailedRequestRestoresTheDeletionScope) {
  scenario({{{"reply", {{"status", 500}}}}});
  // A 500 reply makes generate_code throw, and the deletion limit is still lifted afterwards.
  EXPECT_ANY_THROW(run_until_complete(execution::generate_code()));
  EXPECT_TRUE(ai::tools::_deletion_is_authorized("keep.py"));
  get_workflow_state().issue.erase("files");
  EXPECT_ANY_THROW(run_until_complete(execution::generate_code()));  // no prompt without files
}

TEST_F(CodeAndTests, FailingTestRepairedAtTheSecondPass) {
  // Request 0 is the extraction. The first pass answers only the command, which is consumed once,
  // so the test still fails. The second pass patches app.py and then answers the command, which
  // now passes.
  scenario({rule(kExtractMarker, one_failing_file()),
            rule(kRepairMarker, text("./run_tests.sh"), 0, 1),  // first pass: no fix
            rule(kRepairMarker,
                 {{"tool_calls",
                   {call("patch_file", {{"filepath", "src/app.py"},
                                        {"old_string", "'hi'"},
                                        {"new_string", "'polite hi'"}})}}},
                 0),
            rule(kRepairMarker, text("./run_tests.sh"))});
  repair();
  EXPECT_EQ(printed(), (std::vector<std::string>{"yellow|\nThe following files have failing tests:",
                                                 "white|  tests/test_app.sh", "bold|\nFixing tests:",
                                                 "default|  tests/test_app.sh: PASSED"}));
  EXPECT_EQ(read("src/app.py"), "print('polite hi')\n");
  EXPECT_TRUE(logged_line("Fixed test: tests/test_app.sh"));
  // The second pass asks the models of the stronger level.
  const auto first = ai::get_llm_roster(LlmPurpose::REPAIR_TESTS).front();
  const auto stronger = ai::get_llm_roster(LlmPurpose::REPAIR_TESTS, ThinkingLevel::MORE).front();
  ASSERT_NE(first, stronger);
  EXPECT_NE(request_dump(1).find("\"" + first.id() + "\""), std::string::npos);
  EXPECT_NE(request_dump(2).find("\"" + stronger.id() + "\""), std::string::npos);
  expect_golden("find_failing_tests.txt", prompt_of(0));
  expect_golden("repair_tests.txt", prompt_of(1));
}

TEST_F(CodeAndTests, UnsafeAnswerIsNeverRunUnasked) {
  get_workflow_state().issue["full_auto"] = true;
  scenario({rule(kExtractMarker, one_failing_file()),
            rule(kRepairMarker, text("touch ../x; true"))});
  repair();
  EXPECT_FALSE(fs::exists(base_ / "x"));
  EXPECT_EQ(printed().back(), "default|  tests/test_app.sh: FAILED (unable to fix)");
  EXPECT_TRUE(logged_line("Test command not run: touch ../x; true"));
}

TEST_F(CodeAndTests, DeletedCountsOnlyWhenTheTestFileIsGone) {
  get_workflow_state().issue["full_auto"] = true;
  // The model tries to remove app.py and the test file, then answers "DELETED". Only the test
  // file's removal is allowed, and since it is gone the result counts as DELETED.
  scenario({rule(kExtractMarker, one_failing_file()),
            rule(kRepairMarker,
                 {{"tool_calls",
                   {call("remove_file", {{"filepath", "src/app.py"}}),
                    call("remove_file", {{"filepath", "tests/test_app.sh"}})}}},
                 0, 1),
            rule(kRepairMarker, text("DELETED"))});
  repair();
  EXPECT_EQ(printed().back(), "default|  tests/test_app.sh: DELETED");
  EXPECT_TRUE(fs::exists(root_ / "src/app.py"));  // only the repaired test file may go
  EXPECT_FALSE(fs::exists(root_ / "tests/test_app.sh"));
  EXPECT_EQ(request_count(), 3u);  // extraction, then one pass of two requests

  // The word with the file still in place is a command like any other: refused in full-auto.
  write("tests/test_app.sh", "x\n");
  scenario({rule(kExtractMarker, one_failing_file()), rule(kRepairMarker, text("DELETED"))});
  repair();
  EXPECT_EQ(printed().back(), "default|  tests/test_app.sh: FAILED (unable to fix)");
}

TEST_F(CodeAndTests, NothingToRepair) {
  // A passing script asks no model. An empty command cannot run at all.
  executable("run_tests.sh", "#!/bin/sh\nexit 0\n");
  repair();
  EXPECT_EQ(printed(), std::vector<std::string>{"green|\nRelated tests have passed!"});
  run_until_complete(execution::repair_tests(""));
  EXPECT_EQ(printed(), std::vector<std::string>{"red|\nFailed to run tests."});
  EXPECT_EQ(request_count(), 0u);
}

TEST_F(CodeAndTests, FailingTestExtraction) {
  // An empty command returns nullopt without running anything.
  EXPECT_EQ(run_until_complete(execution::find_failing_tests("")), std::nullopt);
  EXPECT_FALSE(logged_line("Running test command"));
  scenario({rule(kExtractMarker, {{"final_answer", {{"test_files", Json::array()}}}})});
  EXPECT_EQ(run_until_complete(execution::find_failing_tests("./run_tests.sh")), Json::array());
  EXPECT_TRUE(logged_line("Found 0 relevant failing tests."));
  // A command exiting with 0 returns an empty list without a request, so the count stays at 1 from
  // the scripted run.
  EXPECT_EQ(run_until_complete(execution::find_failing_tests("true")), Json::array());
  EXPECT_EQ(request_count(), 1u);  // exit status 0 asks no model

  scenario({{{"reply", {{"status", 500}}}}});
  try {
    run_until_complete(execution::find_failing_tests("./run_tests.sh"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // rfind from position 0 checks that the message starts with this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("LLM call failed while extracting failing tests: ", 0),
              0u);
  }
  expect_golden("find_failing_tests_no_filter.txt",
                execution::failing_tests::_build_prompt("pytest", {{"returncode", 1}}, false));
}

TEST_F(CodeAndTests, DefaultScenarioWritesCodeAndPassesTheChecks) {
  std::ifstream in(std::string(ZEMBLE_SOURCE_DIR) + "/standin/scenarios/default.json");
  scenario(Json::parse(in).at("rules"));
  const Json deltas = run_until_complete(execution::generate_code());
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(deltas[0]["filepath"], "STANDIN_CHANGES.md");
  EXPECT_TRUE(fs::exists(root_ / "STANDIN_CHANGES.md"));
  // The repair run prints only the green line, because the model names no failing test file even
  // though the script fails.
  repair();  // the script fails, and the model finds no failing test file of this goal
  EXPECT_EQ(printed(), std::vector<std::string>{"green|\nRelated tests have passed!"});
}

}  // namespace
}  // namespace zemble::testing
