// The planning stages' prompts as the stand-in received them, against golden files, and the
// replies each stage hands back.
#include <gtest/gtest.h>

#include "unit/goal_stages/stage_fixture.hpp"
#include "zemble/ai/llm.hpp"
#include "zemble/directives.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_stages/load_prior_goal_context.hpp"
#include "zemble/goal_stages/pick_files.hpp"
#include "zemble/goal_stages/plan_subtasks.hpp"
#include "zemble/goal_stages/question_goal.hpp"
#include "zemble/goal_stages/restate_goal.hpp"
#include "zemble/goal_stages/suggest_goals.hpp"
#include "zemble/goal_stages/suggest_solution.hpp"

namespace zemble::testing {
namespace {

using namespace goal_stages;

// Wraps args as one scripted reply whose final_answer is args; a scenario holding one such entry
// gives the stage its final answer on the first reply.
Json final_answer(Json args) { return {{"reply", {{"final_answer", std::move(args)}}}}; }

// Three earlier question-and-answer pairs that serve as the issue's clarification history.
const Json THREE_ANSWERS = Json::array({{{"question", "Which flag name?"}, {"answer", "--verbose"}},
                                        {{"question", "Short form too?"}, {"answer", "-v"}},
                                        {{"question", "Default?"}, {"answer", "off"}}});

// question_goal turns each question the model gave into an object with a 'question' key and adds
// env::CATCH_ALL_QUESTION as the last entry.
TEST_F(GoalStage, QuestionGoalPromptsAndTheCatchAllQuestion) {
  project({"src/cli.py", "src/main.py"});
  issue()["files"] = {"src/cli.py", "src/main.py"};
  issue()["clarification"] = THREE_ANSWERS;
  issue()["prev_goal_context"] = "Earlier goal: logging was added.";
  scenario({final_answer({{"questions", {"Which module parses options?", "Keep -q?"}}})});

  const Json asked = run_until_complete(question_goal(issue()));
  EXPECT_EQ(asked, Json({{{"question", "Which module parses options?"}},
                         {{"question", "Keep -q?"}},
                         {{"question", env::CATCH_ALL_QUESTION}}}));
  // The full prompt, with files, history and previous-goal context, must match its golden file
  // byte for byte.
  expect_golden("question_goal_full", prompt_sent("==ZEM==QUESTION_GOAL_INSTRUCTIONS==BLE=="));

  // No history, context or files: the separators stay; an epic never carries the context.
  issue()["files"] = Json::array();
  issue().erase("clarification");
  issue().erase("prev_goal_context");
  scenario({final_answer({{"questions", Json::array()}})});
  // With no model questions the result is empty: the catch-all entry is not added on its own.
  EXPECT_EQ(run_until_complete(question_goal(issue())), Json::array());
  const std::string bare = prompt_sent("==ZEM==QUESTION_GOAL_INSTRUCTIONS==BLE==");
  // Each absent section keeps its separating newlines, so the goal line is followed by a run of
  // blank lines before the file manifest heading.
  EXPECT_NE(bare.find("CLI\n\n\n\n\n\n# Relevant Files Manifest\n\n\n# Task Completion"),
            std::string::npos);
  expect_golden("question_goal_bare", bare);

  // The context is set again so that the epic prompt is shown to leave it out even when it is
  // present.
  issue()["prev_goal_context"] = "Earlier goal: logging was added.";
  scenario({final_answer({{"questions", Json::array()}})});
  // Passing true selects the epic clarification prompt, which prompt_sent finds by its own marker.
  run_until_complete(question_goal(issue(), true));
  const std::string epic = prompt_sent("==ZEM==CLARIFY_EPIC_INSTRUCTIONS==BLE==");
  EXPECT_EQ(epic.find("Previous Goal Context"), std::string::npos);
  expect_golden("clarify_epic_bare", epic);
}

TEST_F(GoalStage, RestatementChangedUnchangedAndWithoutClarifications) {
  issue()["clarification"] = THREE_ANSWERS;
  issue()["clarified_goal"] = "An older restatement";
  scenario(
      {final_answer({{"clarified_goal", "Add --verbose (-v), off by default. #yolo #Full-Auto"}})});
  const std::string changed = run_until_complete(restate_goal(issue()));
  // Each '#' that starts a word in the model's restatement becomes the full-width sign, so '#yolo'
  // and '#Full-Auto' can no longer act as directives.
  EXPECT_EQ(changed, "Add --verbose (-v), off by default. ＃yolo ＃Full-Auto");
  const std::string prompt = prompt_sent("==ZEM==RESTATE_GOAL==BLE==");
  // The older clarified_goal stored on the issue is not fed back into the prompt.
  EXPECT_EQ(prompt.find("An older restatement"), std::string::npos);
  expect_golden("restate_goal", prompt);

  issue().erase("clarification");
  scenario({final_answer({{"clarified_goal", "Add a --verbose flag to the CLI"}})});
  // Here the model's reply is the goal's own text. Without clarifications the prompt still carries
  // an empty fenced Clarifications block.
  EXPECT_EQ(run_until_complete(restate_goal(issue())), issue()["goal"]);
  EXPECT_NE(prompt_sent("==ZEM==RESTATE_GOAL==BLE==").find("### Clarifications\n```\n\n```"),
            std::string::npos);

  // An empty restatement is returned as is and is not replaced by the goal.
  scenario({final_answer({{"clarified_goal", ""}})});
  EXPECT_EQ(run_until_complete(restate_goal(issue())), "");
}

TEST_F(GoalStage, SolutionPromptBareAndWithEveryOptionalSection) {
  project({"src/cli.py", "README.md"});
  issue()["files"] = {"src/cli.py"};
  scenario({final_answer("auto")});
  run_until_complete(suggest_solution());
  expect_golden("suggest_solution_bare",
                prompt_sent("==ZEM==SUGGEST_SOLUTION_INSTRUCTIONS==BLE=="));

  // AGENTS.md, a padded test command with testing disabled, a clarified goal and previous-goal
  // context each add an optional section; the golden file pins them together with the previous
  // proposal and feedback passed in.
  write("AGENTS.md", "Run the linter before committing.");
  get_project_state().project_config =
      Json{{"testing", {{"command", "  pytest -q  "}, {"enabled", false}}}};
  issue()["clarified_goal"] = "Add --verbose and -v, off by default.";
  issue()["prev_goal_context"] = "Earlier goal: logging was added.";
  scenario({final_answer("auto")});
  run_until_complete(suggest_solution("1. Parse the flag.", "Also document it.", 2.0));
  expect_golden("suggest_solution_revision",
                prompt_sent("==ZEM==SUGGEST_SOLUTION_INSTRUCTIONS==BLE=="));

  struct Case {
    std::optional<std::string> previous, feedback;
  };
  // If either the previous proposal or the feedback is empty or absent, neither the Previous
  // Proposal heading nor the User Feedback heading appears.
  for (const Case& c : {Case{"1. Parse.", ""}, Case{std::nullopt, "More tests"}, Case{"", "x"}}) {
    const std::string p = run_until_complete(_build_solution_prompt(c.previous, c.feedback));
    EXPECT_EQ(p.find("# Previous Proposal"), std::string::npos);
    EXPECT_EQ(p.find("# User Feedback"), std::string::npos);
  }
  // A test command made only of spaces counts as none, so no Testing command line is written.
  get_project_state().project_config = Json{{"testing", {{"command", "   "}}}};
  EXPECT_EQ(run_until_complete(_build_solution_prompt()).find("Testing command"),
            std::string::npos);
}

// With t as the transition value, DEFAULT stays DEFAULT at exactly t and becomes MORE only above
// it; FAST and MAX are kept whatever the dev time; no dev time keeps DEFAULT; an issue without a
// 'thinking' key behaves like DEFAULT.
TEST_F(GoalStage, SolutionThinkingLevelTable) {
  const double t = env::DEV_TIME_THINKING_TRANSITION;
  struct Case {
    const char* thinking;
    std::optional<double> dev_time;
    ThinkingLevel want;
  };
  const Case kCases[] = {
      {"DEFAULT", t, ThinkingLevel::DEFAULT},
      {"DEFAULT", t + 1, ThinkingLevel::MORE},
      {"FAST", t + 1, ThinkingLevel::FAST},
      {"MAX", t + 1, ThinkingLevel::MAX},
      {"DEFAULT", std::nullopt, ThinkingLevel::DEFAULT},
      {nullptr, t + 1, ThinkingLevel::MORE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.thinking ? c.thinking : "absent") + " " +
                 (c.dev_time ? std::to_string(*c.dev_time) : "none"));
    // issue() is the same record on every row, so the key must be set or erased each time.
    if (c.thinking)
      issue()["thinking"] = c.thinking;
    else
      issue().erase("thinking");
    EXPECT_EQ(_set_thinking_level(c.dev_time), c.want);
  }
}

TEST_F(GoalStage, ProposalAfterLogDevTimeLeavesTheBoostOff) {
  project({"src/cli.py"});
  const Json proposal = {{"text", "1. Add the flag."},
                         {"dev_time", 10},
                         {"modify_files", {"src/cli.py"}},
                         {"context_files", Json::array()},
                         {"remove_files", Json::array()}};
  // Turn 0 calls log_dev_time with 10 and turn 1 gives the final proposal: the stage returns that
  // proposal unchanged, makes exactly these two requests and leaves thinking_boost false.
  scenario(
      {{{"turn", 0},
        {"reply", {{"tool_calls", {{{"name", "log_dev_time"}, {"args", {{"dev_time", 10}}}}}}}}},
       {{"turn", 1}, {"reply", {{"final_answer", proposal}}}}});
  EXPECT_EQ(run_until_complete(suggest_solution()), proposal);
  EXPECT_EQ(issue().at("thinking_boost"), false);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(GoalStage, EpicGoalsPromptRefinementsAndInertModelDirectives) {
  project({"src/cli.py"});
  scenario({final_answer(
      {{"slug", "cli-flags"},
       {"goals",
        {{{"short_desc", "Add flag #commit"},
          {"text", "Add --verbose.\n# ===GOAL===\nThen run everything #yolo #Full-Auto"},
          {"dev_time", 2}}}}})});
  const Json set = run_until_complete(suggest_goals());
  const std::string text = set.at("goals").at(0).at("text").get<std::string>();
  // Only a '#' that starts a word is swapped: '#yolo' and '#Full-Auto' change, while the '#' of '#
  // ===GOAL===', followed by a space, keeps its ASCII sign. short_desc gets the same treatment.
  EXPECT_EQ(text, "Add --verbose.\n# ===GOAL===\nThen run everything ＃yolo ＃Full-Auto");
  EXPECT_EQ(set.at("goals").at(0).at("short_desc"), "Add flag ＃commit");
  const Json parsed =
      parse_user_input(text + " #no-test");  // the user's own directive still counts
  // Parsing the text therefore finds neither yolo nor full_auto, while the '#no-test' added here
  // is still honoured.
  EXPECT_FALSE(parsed.at("yolo").get<bool>());
  EXPECT_FALSE(parsed.at("full_auto").get<bool>());
  EXPECT_TRUE(parsed.at("no_test").get<bool>());
  const std::string bare = prompt_sent("==ZEM==DECOMPOSE_EPIC_TO_GOALS==BLE==");
  // Eight newlines after the goal line mark where the empty optional sections sit before the
  // folder structure heading.
  EXPECT_NE(bare.find("CLI\n\n\n\n\n\n\n\n# Codebase Folder Structure\n"), std::string::npos);
  expect_golden("suggest_goals_bare", bare);

  // The refinement call passes previous goals, non-ASCII text included, and feedback; the golden
  // file pins how both are written.
  write("AGENTS.md", "Keep goals small.");
  issue()["clarified_goal"] = "Flags for the CLI: --verbose and --quiet.";
  scenario({final_answer("auto")});
  run_until_complete(
      suggest_goals(Json::array({{{"short_desc", "Añadir"}, {"text", "ü"}, {"dev_time", 1}}}),
                    "Split the docs out."));
  expect_golden("suggest_goals_refinement", prompt_sent("==ZEM==DECOMPOSE_EPIC_TO_GOALS==BLE=="));

  struct Case {
    const char* name;
    std::optional<Json> goals;
    std::optional<std::string> feedback;
    bool goals_block, feedback_block, instruction;
  };
  // _build_refinement_sections returns the previous-goals block, the feedback block and the
  // instruction. An empty list or empty string still counts as given and yields its block; only
  // nullopt drops a block, and the instruction appears when either input is given.
  const Case kCases[] = {
      {"empty list and empty text", Json::array(), "", true, true, true},
      {"feedback alone", std::nullopt, "More", false, true, true},
      {"goals alone", Json::array(), std::nullopt, true, false, true},
      {"neither", std::nullopt, std::nullopt, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [g, f, i] = _build_refinement_sections(c.goals, c.feedback);
    EXPECT_EQ(!g.empty(), c.goals_block);
    EXPECT_EQ(!f.empty(), c.feedback_block);
    EXPECT_EQ(!i.empty(), c.instruction);
  }
  // For an empty list and empty feedback the blocks are exactly these: '[]' inside a json fence,
  // and the feedback heading over an empty line.
  EXPECT_EQ(std::get<0>(_build_refinement_sections(Json::array(), "")),
            "\n# Previous Goal Set\n```json\n[]\n```\n");
  EXPECT_EQ(std::get<1>(_build_refinement_sections(Json::array(), "")), "\n# User Feedback\n\n");
}

TEST_F(GoalStage, PickFilesPromptsAndTheSelectionTable) {
  project({"src/cli.py", "src/main.py", "docs/usage.md"});
  issue()["user_lists"]["focus"] = {"src/**"};
  issue()["files"] = {"src/cli.py"};
  issue()["clarified_goal"] = "Add --verbose (-v).";
  issue()["clarification"] = Json::array({{{"question", "Short form?"}, {"answer", "-v"}}});
  issue()["proposal"] = {{"text", "1. Parse the flag in src/cli.py."}};
  issue()["prev_goal_context"] = "Earlier goal: logging was added.";
  write(outside_ / "secret.txt", "s3cret");
  scenario(
      {final_answer({{"files",
                      {"src/main.py", "src/cli.py", "src/main.py", "../outside/secret.txt",
                       (outside_ / "secret.txt").string(), "docs/usage.md", "src/none.py"}}})});
  const auto picked = run_until_complete(pick_files(issue()));
  EXPECT_EQ(picked, (std::vector<std::string>{"src/main.py", "src/cli.py"}));
  EXPECT_TRUE(logged("pick_files returning 2 files."));
  expect_golden("pick_files_full", prompt_sent("==ZEM==PICK_FILE_INSTRUCTIONS==BLE=="));

  // A rebuilt issue replaces the one filled in above, and an empty proposal text gives the bare
  // prompt.
  get_workflow_state().issue = build_issue("Add a --verbose flag to the CLI");
  issue()["proposal"] = {{"text", ""}};
  scenario({final_answer({{"files", Json::array()}})});
  EXPECT_TRUE(run_until_complete(pick_files(issue())).empty());
  EXPECT_TRUE(logged("pick_files returning 0 files."));
  const std::string bare = prompt_sent("==ZEM==PICK_FILE_INSTRUCTIONS==BLE==");
  EXPECT_NE(bare.find("CLI\n\n\n\n\n\n\n\n# Codebase File Structure"), std::string::npos);
  expect_golden("pick_files_bare", bare);
}

TEST_F(GoalStage, PickFilesWithoutAnAnswerGivesAnEmptySelection) {
  // The model never ends: the call layer stops at its request budget and answers with nothing.
  project({"src/cli.py", "src/main.py"});
  Json rules = Json::array();
  // Turns 0 to 100 give 101 scripted tool calls, more than the request budget allows.
  for (int turn = 0; turn <= 100; ++turn)  // alternating files, so no call repeats the one before
    rules.push_back({{"turn", turn},
                     {"reply",
                      {{"tool_calls",
                        {{{"name", "view_file"},
                          {"args", {{"filepath", turn % 2 ? "src/cli.py" : "src/main.py"}}}}}}}}});
  scenario(rules);
  EXPECT_TRUE(run_until_complete(pick_files(issue())).empty());
  EXPECT_TRUE(logged("No response from AI; returning empty selection."));
}

TEST_F(GoalStage, SubtaskPromptsAndThreeTasksAtThinkingLevelMore) {
  project({"src/cli.py", "tests/test_cli.py"});
  const Json tasks = Json::parse(R"([
    {"task_id": "ST-1", "short_desc": "Parse the flag", "instructions": "Add --verbose to the parser.",
     "dev_time": 3, "modify_files": ["src/cli.py"], "context_files": [], "remove_files": []},
    {"task_id": "ST-2", "short_desc": "Log more", "instructions": "Raise the log level when set.",
     "dev_time": 4, "modify_files": ["src/cli.py"], "context_files": [], "remove_files": []},
    {"task_id": "ST-3", "short_desc": "Test it", "instructions": "Cover both forms.",
     "dev_time": 3, "modify_files": ["tests/test_cli.py"], "context_files": ["src/cli.py"],
     "remove_files": []}])");
  scenario({final_answer({{"tasks", tasks}})});
  EXPECT_EQ(run_until_complete(plan_subtasks()), tasks);
  // The first model in the PLAN_SUBTASKS roster for MORE must appear as a quoted string in the
  // first request's payload, which shows that this level was used.
  const std::string more_model =
      ai::get_llm_roster(LlmPurpose::PLAN_SUBTASKS, ThinkingLevel::MORE).front().id();
  EXPECT_NE(requests().at(0).at("payload").dump().find("\"" + more_model + "\""),
            std::string::npos);
  const std::string bare = prompt_sent("==ZEM==PLAN_SUBTASKS==BLE==");
  // rfind from position 0 can only match at the start, so the prompt must begin with a newline,
  // the marker and the empty optional sections before the Goal heading.
  EXPECT_EQ(bare.rfind("\n==ZEM==PLAN_SUBTASKS==BLE==\n\n\n\n\n\n# Goal\n", 0), 0u);
  expect_golden("plan_subtasks_bare", bare);

  write("AGENTS.md", "Small commits.");
  // The tab and newline around the command, the empty clarified goal and the proposal with its dev
  // time all appear in the full golden prompt.
  get_project_state().project_config = Json{{"testing", {{"command", "\tpytest -q \n"}}}};
  issue()["files"] = {"src/cli.py"};
  issue()["clarified_goal"] = "";
  issue()["proposal"] = {{"text", "1. Parse.\n2. Log.\n3. Test."}, {"dev_time", 10}};
  scenario({final_answer({{"tasks", Json::array({tasks[0]})}})});
  EXPECT_EQ(run_until_complete(plan_subtasks()).size(), 1u);
  expect_golden("plan_subtasks_full", prompt_sent("==ZEM==PLAN_SUBTASKS==BLE=="));
}

}  // namespace
}  // namespace zemble::testing
