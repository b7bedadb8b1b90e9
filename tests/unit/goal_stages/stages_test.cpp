// The headline's fallbacks, the previous-goal context file's checks, and every stage's failure
// path when every model fails.
#include <gtest/gtest.h>

#include "unit/goal_stages/stage_fixture.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_stages/goal_headline.hpp"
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

// Builds a one-rule scenario whose single reply is the given object, used for stages that read a
// plain text reply.
Json text_reply(Json reply) { return Json::array({{{"reply", std::move(reply)}}}); }

// The model is given the clarified goal with directives removed, 'Add --verbose (-v) to the CLI'.
// A padded reply is trimmed and a multi-line reply is returned whole. A blank or empty reply falls
// back to that processed goal with a warning. When every model fails, the fallback is the original
// goal without its directives, and an error is logged.
TEST_F(GoalStage, HeadlineAnswersAndFallbacks) {
  issue() = build_issue("Add a --verbose flag #yolo #commit");
  issue()["clarified_goal"] = "Add --verbose (-v) to the CLI #no-test";
  struct Case {
    const char* name;
    Json rules;
    const char* want;
    const char* log;
  };
  const Case kCases[] = {
      {"padded title", text_reply({{"text", "\n  Add verbose flag to CLI  \n"}}),
       "Add verbose flag to CLI", "info Generated one-line goal: "},
      {"two lines stay", text_reply({{"text", "Line one\nline two"}}), "Line one\nline two",
       "info Generated one-line goal: Line one"},
      {"whitespace only", text_reply({{"text", "  \n "}}), "Add --verbose (-v) to the CLI",
       "warning LLM returned an empty or invalid summary after optimization. Using processed "
       "goal."},
      {"empty text", text_reply({{"empty", true}}), "Add --verbose (-v) to the CLI",
       "warning LLM did not return a valid summary. Using processed goal."},
      {"every model fails", FAIL_ALL, "Add a --verbose flag",
       "error Error calling LLM for one-line goal summary: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    scenario(c.rules);
    EXPECT_EQ(run_until_complete(goal_headline()), c.want);
    EXPECT_TRUE(logged(c.log));
  }
  expect_golden("goal_headline", prompt_sent("tasked with generating very concise"));
  // The prompt built for an empty goal has a fixed length, so any change to its template shows up
  // here.
  EXPECT_EQ(build_one_line_goal_prompt("").size(), 466u);

  // A goal made only of directives leaves nothing to summarise: the headline is empty, a warning
  // is logged and no request is made.
  issue() = build_issue("  #yolo  #full-auto ");
  scenario(text_reply({{"text", "unused"}}));
  EXPECT_EQ(run_until_complete(goal_headline()), "");
  EXPECT_TRUE(logged("warning Processed goal is empty. Using original goal."));
  EXPECT_TRUE(requests().empty());
}

// Adds the context file's path under the project root and a shortcut that runs
// load_prior_goal_context on the current issue.
class PriorContext : public GoalStage {
 protected:
  fs::path context_path() const { return root_ / env::PREV_GOAL_CONTEXT_FILE; }
  std::optional<std::string> load() { return run_until_complete(load_prior_goal_context(issue())); }
};

// A missing path, a folder at the path and a symbolic link to a file outside the project all give
// nullopt with the same info line, and no request is sent.
TEST_F(PriorContext, MissingFolderOrLinkOutOfTheProjectIsNeverRead) {
  scenario(text_reply({{"text", "summary"}}));
  EXPECT_EQ(load(), std::nullopt);
  fs::create_directories(context_path());
  EXPECT_EQ(load(), std::nullopt);
  fs::remove(context_path());
  write(outside_ / "id_secret", "TOKEN=abc123");
  fs::create_symlink(outside_ / "id_secret", context_path());
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_TRUE(logged("info No last goal context file found; skipping summarisation."));
  EXPECT_TRUE(requests().empty());  // nothing, the secret least of all, reached the model
}

// Unreadable content logs a warning and an info line and sends nothing. An empty file is still
// summarised, and the model's reply comes back untrimmed. An empty reply gives nullopt.
TEST_F(PriorContext, UnreadableEmptyAndAnsweredFiles) {
  scenario(text_reply({{"text", "\n Summary of the last goal. \n"}}));
  write(context_path(), std::string("## Goal\n\xff\xfe bad"));
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_TRUE(
      logged("warning Unable to read previous goal context from " + context_path().string()));
  EXPECT_TRUE(logged("info Previous goal context file could not be read; skipping summarisation."));
  EXPECT_TRUE(requests().empty());

  write(context_path(), "");
  EXPECT_EQ(load(), "\n Summary of the last goal. \n");  // returned as the model wrote it
  const std::string prompt = prompt_sent("A task was previously completed");
  EXPECT_EQ(prompt.size(), 825u);
  expect_golden("prior_context_empty_file", prompt);

  write(context_path(), "## Goal\n\nAdd logging\n\n## Implementation Plan\n\n(Not provided)");
  scenario(text_reply({{"empty", true}}));
  EXPECT_EQ(load(), std::nullopt);
}

// Once every model fails, each stage except goal_headline throws, and goal_headline falls back to
// the issue's goal text. thinking_boost, set to true beforehand, is still true after the solution
// stage fails.
TEST_F(GoalStage, EveryModelFailingReachesEachStagesFailurePath) {
  project({"src/cli.py"});
  write(env::PREV_GOAL_CONTEXT_FILE, "## Goal\n\nAdd logging");
  issue()["thinking_boost"] = true;
  scenario(FAIL_ALL);
  EXPECT_ANY_THROW(run_until_complete(question_goal(issue())));
  EXPECT_ANY_THROW(run_until_complete(restate_goal(issue())));
  EXPECT_ANY_THROW(run_until_complete(suggest_solution()));
  EXPECT_EQ(issue()["thinking_boost"], true);  // left as the tools left it
  EXPECT_ANY_THROW(run_until_complete(suggest_goals()));
  EXPECT_ANY_THROW(run_until_complete(pick_files(issue())));
  EXPECT_ANY_THROW(run_until_complete(plan_subtasks()));
  EXPECT_ANY_THROW(run_until_complete(load_prior_goal_context(issue())));
  EXPECT_EQ(run_until_complete(goal_headline()), "Add a --verbose flag to the CLI");
  EXPECT_FALSE(requests().empty());
}

// A missing 'files' key, a clarification entry without an 'answer' and a missing 'goal' each throw
// before the first request. plan_subtasks reads the issue from the workflow state, so the key is
// erased there.
TEST_F(GoalStage, IssueWithoutItsKeysFailsBeforeAnyRequest) {
  scenario(text_reply({{"final_answer", "auto"}}));
  Json no_files = issue();
  no_files.erase("files");
  EXPECT_ANY_THROW(run_until_complete(question_goal(no_files)));
  Json bad_history = issue();
  bad_history["clarification"] = Json::array({{{"question", "Q?"}}});
  EXPECT_ANY_THROW(run_until_complete(question_goal(bad_history)));
  Json no_goal = issue();
  no_goal.erase("goal");
  EXPECT_ANY_THROW(run_until_complete(restate_goal(no_goal)));
  issue().erase("files");
  EXPECT_ANY_THROW(run_until_complete(plan_subtasks()));
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace zemble::testing
