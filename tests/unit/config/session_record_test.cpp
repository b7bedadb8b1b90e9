/*
 * Checks the process-wide session record that get_state() returns. It covers the defaults a
 * freshly reset record holds inside the fixture's temporary project. It checks that the part
 * accessors return references into that one record, that records built directly share no
 * containers, and that the project file list is swapped whole, even from another thread. It also
 * pins the enum name and value helpers and the exact sizes and chosen entries of the tips and
 * what's-new lists. The fixture changes into the project folder before it resets the state, and
 * these tests depend on that order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "session_fixture.hpp"
#include "zemble/config/tips.hpp"
#include "zemble/config/whats_new.hpp"
#include "zemble/enums.hpp"

namespace zemble {
namespace {

using zemble::testing::SessionFixture;
namespace fs = std::filesystem;

class Session : public SessionFixture {};

TEST_F(Session, FreshRecordHasItsDefaults) {
  SessionRecord& s = get_state();
  // project_root follows the working directory at reset time; SetUp moves into root_ before
  // calling reset_state, so the two match.
  EXPECT_EQ(s.project.project_root, root_);
  EXPECT_FALSE(s.project.project_config.has_value());
  // project_files() gives a handle that is dereferenced, and an untouched record yields an empty
  // list through it.
  EXPECT_TRUE(s.project.project_files()->empty());
  EXPECT_EQ(s.workflow.input_mode, InputMode::COMMAND);
  EXPECT_EQ(s.workflow.workflow_mode, "goal");
  EXPECT_FALSE(s.workflow.goal_status.has_value());
  EXPECT_FALSE(s.workflow.current_goal_task.has_value());
  EXPECT_FALSE(s.tasks.auto_login_task.has_value());
  EXPECT_EQ(s.chat.thinking_level, ThinkingLevel::DEFAULT);
  EXPECT_EQ(s.usage.input_tokens, 0);
  EXPECT_EQ(s.usage.session_cost, 0.0);
  EXPECT_FALSE(s.auth.firebase_id_token.has_value());
  EXPECT_EQ(s.tui, nullptr);
  EXPECT_TRUE(s.cli_options.empty() && s.user_settings.empty() && s.command_ref.empty());
}

TEST_F(Session, PartsAreLiveAndRecordsShareNothing) {
  // A reference taken before the change still sees it, so the accessors hand out references into
  // the single global record rather than copies.
  WorkflowState& kept = get_workflow_state();
  get_state().workflow.input_mode = InputMode::PICKER;
  EXPECT_EQ(kept.input_mode, InputMode::PICKER);
  EXPECT_EQ(&get_chat_state(), &get_state().chat);
  EXPECT_EQ(&get_project_state(), &get_state().project);

  // Two records built directly must not share their chat log, issue or ignore list, so writes to a
  // leave b empty.
  SessionRecord a, b;
  a.chat.chat_log.push_back({{"role", "user"}, {"content", "hi"}});
  a.workflow.issue["goal"] = "x";
  a.project.ignore.push_back("*.o");
  EXPECT_TRUE(b.chat.chat_log.empty());
  EXPECT_TRUE(b.workflow.issue.empty());
  EXPECT_TRUE(b.project.ignore.empty());

  // reset_state reads the working directory again and returns the new record, so after moving into
  // sub the root becomes root_/sub; TearDown restores the directory afterwards.
  fs::create_directory(root_ / "sub");
  fs::current_path(root_ / "sub");
  EXPECT_EQ(reset_state().project.project_root, root_ / "sub");
}

TEST_F(Session, FileListIsReplacedWholeFromAnotherThread) {
  auto before = get_project_state().project_files();
  // The worker replaces the whole list through set_project_files, and join makes the write finish
  // before the checks run.
  std::thread worker([] { get_project_state().set_project_files({"a.py", "src/b.py"}); });
  worker.join();
  EXPECT_TRUE(before->empty());  // an earlier reader keeps the list it took
  EXPECT_EQ(*get_project_state().project_files(), (std::vector<std::string>{"a.py", "src/b.py"}));
}

TEST(Enums, NamesValuesAndLookups) {
  // name_of gives the upper-case member name and to_string the lower-case value; enum_from_name
  // matches the exact member name only, so "more" gives nullopt.
  EXPECT_EQ(name_of(ThinkingLevel::MAX), "MAX");
  EXPECT_EQ(to_string(ThinkingLevel::MAX), "max");
  EXPECT_EQ(enum_from_name<ThinkingLevel>("MORE"), ThinkingLevel::MORE);
  EXPECT_FALSE(enum_from_name<ThinkingLevel>("more").has_value());
  EXPECT_EQ(enum_from_name<LlmFamily>("XAI"), LlmFamily::XAI);
  // The member counts are pinned, so adding a member to LlmFamily or LlmPurpose must update these
  // numbers.
  EXPECT_EQ(enum_members<LlmFamily>().size(), 5u);
  EXPECT_EQ(enum_members<LlmPurpose>().size(), 16u);
  EXPECT_EQ(to_string(FirebaseFunction::OPENAI_RELAY), "openai_relay");
  EXPECT_NE(to_string(EpicIterationStatus::SUCCESS), to_string(EpicIterationStatus::FAILED));
}

TEST(TipsAndWhatsNew, ListsAreComplete) {
  ASSERT_EQ(config::TIPS.size(), 45u);
  // Counting the tips as a set as well makes a duplicate tip fail even while the raw count stays
  // 45.
  EXPECT_EQ(std::set<std::string>(config::TIPS.begin(), config::TIPS.end()).size(), 45u);
  EXPECT_EQ(config::TIPS[9],
            "Run `/init` when starting with a new project to create essential Zemble "
            "configurations like `.zemblerc`.");
  // Only the two ends of tip 4 are compared, and its middle is left unchecked.
  EXPECT_TRUE(config::TIPS[4].starts_with("Review https://"));
  EXPECT_TRUE(config::TIPS[4].ends_with(" to learn how to use Zemble effectively."));
  EXPECT_EQ(config::TIPS.back(),
            "Use the /read-goal-set command to work on multiple goals defined in a file.");
  ASSERT_EQ(config::WHATS_NEW.size(), 5u);
  EXPECT_EQ(config::WHATS_NEW.front(), "Saved chat sessions can be loaded with the /load command.");
}

}  // namespace
}  // namespace zemble
