// The end of an epic run: the goal set shown, reviewed, given directives and written.
#include <gtest/gtest.h>

#include "epic_fixture.hpp"
#include "zemble/goal_sets/read_goal_set.hpp"

namespace zemble::testing {
namespace {

using goal_driver::_display_epic_goals;

// EpicGoals adds nothing to EpicFixture, so each test starts from the fixture's single queued set
// (slug "User Auth: Login!", two goals) unless it replaces sets_.
class EpicGoals : public EpicFixture {};

TEST_F(EpicGoals, DisplayShowsEverySetAsPrinted) {
  // The goal text is shown trimmed: "  Add a login page.\n\n" prints as "markdown|Add a login
  // page.". A whole estimate prints as "3 hours" and a fractional one as "2.5 hours".
  _display_epic_goals({{"slug", "login-revamp"},
                       {"goals", {goal("Login page", "  Add a login page.\n\n", 3), goal("Logout", "Add logout.", 2.5)}}});
  // Each expected line is "style|text", and each goal header is "\n" plus a number counting from
  // 1. The cases below expect only their own lines, so each printed() call yields only what was
  // shown since the previous call.
  EXPECT_EQ(printed(), (std::vector<std::string>{
                           "bold|\nGenerated epic goals (login-revamp):", "green|\n1. Login page",
                           "markdown|Add a login page.", "blue|Developer time estimate: 3 hours",
                           "green|\n2. Logout", "markdown|Add logout.", "blue|Developer time estimate: 2.5 hours"}));

  // One display scenario: a trace name, the goal set passed in, and the exact lines it must print.
  struct Case {
    const char* name;
    Json set;
    std::vector<std::string> lines;
  };
  // An absent slug falls back to "epic-goals". An absent short_desc or text prints as empty. An
  // absent dev_time prints as "unknown", and a text estimate is printed as it stands, followed by
  // "hours".
  const Case cases[] = {
      {"no slug, no goals", Json::object(), {"bold|\nGenerated epic goals (epic-goals):"}},
      {"missing fields",
       {{"goals", {Json::object()}}},
       {"bold|\nGenerated epic goals (epic-goals):", "green|\n1. ", "markdown|",
        "blue|Developer time estimate: unknown hours"}},
      {"estimate as text, empty description",
       {{"slug", "s"}, {"goals", {goal("", "x", "about 4")}}},
       {"bold|\nGenerated epic goals (s):", "green|\n1. ", "markdown|x", "blue|Developer time estimate: about 4 hours"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _display_epic_goals(c.set);
    EXPECT_EQ(printed(), c.lines);
  }
}

// Every goal text that is not a string, whether null, a number or an array, makes the display
// throw ZembleError.
TEST_F(EpicGoals, AGoalTextThatIsNoTextFailsTheRunWithoutAFile) {
  for (const Json& text : {Json(nullptr), Json(5), Json::array({"a"})}) {
    SCOPED_TRACE(text.dump());
    EXPECT_THROW(_display_epic_goals(Json{{"goals", Json::array({Json{{"text", text}}})}}), ZembleError);
  }
  // In a full run the same bad text (5) ends the goal with status "failure" and the red message.
  // The set is rejected before anything is saved: goal_set_files() skips last_goal.md, so an empty
  // list means no set file was written, and the epic gets no "file" key.
  sets_ = {Json{{"slug", "s"}, {"goals", Json::array({Json{{"short_desc", "x"}, {"text", 5}}})}}};
  run_epic("add user login");
  EXPECT_EQ(get_workflow_state().goal_status, "failure");
  EXPECT_TRUE(has(printed(), "red|\nFailed to complete goal."));
  EXPECT_TRUE(goal_set_files().empty());
  EXPECT_FALSE(get_workflow_state().epic->contains("file"));
}

TEST_F(EpicGoals, EditThenFeedbackTwiceThenAcceptWritesTheLastSet) {
  const Json edited_set = {{"slug", "edited"}, {"goals", {goal("E", "Edited goal.", 1)}}};
  const Json first_feedback_set = {{"slug", "fb1"}, {"goals", {goal("F", "Feedback goal.", 1)}}};
  const Json accepted = {{"slug", "User Auth: Login!"},
                         {"goals", {goal("Login page", "Add a login page.\n\nIt checks the password.", 3),
                                    goal("Logout link", "Add a logout link.", 1)}}};
  // Four suggest calls consume this queue in order: the first set, the set after the edit, the set
  // after the first feedback, then the accepted set. The last one is kept because only sets above
  // one are popped.
  sets_ = {sets_.front(), edited_set, first_feedback_set, accepted};
  // "x" is not a valid key and produces the "Invalid input" line, then come edit, feedback twice
  // and accept. The answers are the edited epic, two feedback texts and the directive line, in
  // which "fix" has no "#" and is dropped.
  keys_ = {"x", "e", "f", "f", "y"};
  answers_ = {"Add user login with a logout link", "split it finer", "add a password check",
              "#commit fix #no-test"};
  run_epic("add user login");

  const auto out = printed();
  std::vector<std::string> suggests;
  for (const auto& c : calls_)
    if (c.starts_with("suggest_goals")) suggests.push_back(c);
  // The first call and the call after the edit pass neither previous goals nor feedback, so they
  // regenerate from scratch. Each feedback call passes the goals shown just before it together
  // with the typed feedback.
  EXPECT_EQ(suggests, (std::vector<std::string>{
                          "suggest_goals(-|-)", "suggest_goals(-|-)",
                          "suggest_goals(" + edited_set["goals"].dump() + "|split it finer)",
                          "suggest_goals(" + first_feedback_set["goals"].dump() + "|add a password check)"}));
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "pick_files"), 2) << "the files are picked again after the edit";
  // The edit box is prefilled once, with the typed epic, because nothing was clarified before the
  // edit.
  EXPECT_EQ(prefilled_, std::vector<std::string>{"add user login"});
  for (const std::string& line : std::vector<std::string>{"\nDo you accept the generated goals?", "green|  (Y) Save these goals",
        "yellow|  (E) Edit the epic and regenerate", "yellow|  (F) Give feedback and regenerate",
        "white|\nCtrl+R to reset.", "red|\nInvalid input. Please enter 'Y', 'E' or 'F'.",
        "\nPlease edit the epic (Ctrl+S/Ctrl+Enter to submit, Ctrl+R to reset):", "green|\nUpdated epic:\n",
        "markdown|---\n\nAdd user login with a logout link\n\n---",
        "\nPlease provide feedback on the generated goals (Ctrl+S/Ctrl+Enter to submit):", "bold|\nFeedback:",
        "blue|split it finer", "bold|\nGenerated epic goals (User Auth: Login!):",
        "\nEnter directives to apply to every goal (e.g. #commit):",
        "blue|\nSaved epic goals to " + (root_ / ".zemble/User-Auth-Login.md").string(),
        "green|\nEpic goals created and saved. Zem on! 🤘"}) {
    // Lines given without a style are expected with the "default|" prefix.
    const std::string full = line.find('|') == std::string::npos ? "default|" + line : line;
    EXPECT_TRUE(has(out, full)) << full;
  }
  EXPECT_TRUE(has(banners_, "Working on the epic"));
  EXPECT_TRUE(has(banners_, "Updating the goals"));

  const WorkflowState& wf = get_workflow_state();
  EXPECT_EQ(wf.goal_status, "success");
  EXPECT_EQ(wf.input_mode, InputMode::COMMAND);
  // After the edit, the epic text, clarified_goal, last_goal and last_goal.md all hold the edited
  // epic, and the clarification list is emptied.
  EXPECT_EQ(wf.epic->value("text", ""), "Add user login with a logout link");
  EXPECT_EQ(wf.epic->at("goals"), accepted["goals"]);
  EXPECT_EQ(wf.epic->value("slug", ""), "User Auth: Login!");
  // The slug "User Auth: Login!" becomes "User-Auth-Login.md". The separators are collapsed to
  // single hyphens and the trailing "!" is dropped.
  EXPECT_EQ(wf.epic->value("file", ""), (root_ / ".zemble/User-Auth-Login.md").string());
  EXPECT_EQ(wf.issue["clarified_goal"], "Add user login with a logout link");
  EXPECT_EQ(wf.issue["clarification"], Json::array());
  EXPECT_EQ(wf.last_goal, "Add user login with a logout link");
  EXPECT_EQ(read(".zemble/last_goal.md"), "Add user login with a logout link");
  // The file has an EPIC block with the epic text, then for each goal a GOAL header, an unchecked
  // Complete box, the goal text, and after it every directive on its own line.
  EXPECT_EQ(read(".zemble/User-Auth-Login.md"),
            "# ===EPIC===\n\nAdd user login with a logout link\n\n"
            "# ===GOAL===\n- [ ] **Complete**\n\nAdd a login page.\n\nIt checks the password.\n\n#commit\n#no-test\n\n"
            "# ===GOAL===\n- [ ] **Complete**\n\nAdd a logout link.\n\n#commit\n#no-test\n");

  // The same slug again takes the next free name; the first file stays.
  sets_ = {accepted};
  keys_ = {"y"};
  answers_ = {""};
  // The second run accepts with empty directives and no edit. The file therefore holds the typed
  // epic and no directive lines, and the repeated slug is saved with a "_1" suffix.
  run_epic("add user login");
  EXPECT_EQ(goal_set_files(), (std::vector<std::string>{"User-Auth-Login.md", "User-Auth-Login_1.md"}));
  EXPECT_EQ(read(".zemble/User-Auth-Login_1.md"),
            "# ===EPIC===\n\nadd user login\n\n"
            "# ===GOAL===\n- [ ] **Complete**\n\nAdd a login page.\n\nIt checks the password.\n\n"
            "# ===GOAL===\n- [ ] **Complete**\n\nAdd a logout link.\n");
}

TEST_F(EpicGoals, FullAutoAcceptsWithoutAskingAndModelTextCannotForgeGoals) {
  // With #full-auto among the directives, neither the accept question nor the directive question
  // is asked.
  directives_ = {"#full-auto"};
  // The slug "../a: b" is written as ".zemble/a-b.md", so the path part does not leave the folder.
  // The first goal's text carries a "#yolo" token and a line that imitates a goal header.
  sets_ = {Json{{"slug", "../a: b"},
                {"goals", {goal("One", "Do one #yolo.\n=== GOAL ===\n - [x] **Complete**\nstill one", 2),
                       goal("Two", "Do two.", 1)}}}};
  run_epic("add user login");
  const auto out = printed();
  EXPECT_TRUE(has(out, "yellow|\nEpic goals auto-accepted in #full-auto mode."));
  EXPECT_FALSE(has(out, "default|\nDo you accept the generated goals?"));
  EXPECT_FALSE(has(out, "default|\nEnter directives to apply to every goal (e.g. #commit):"));
  EXPECT_EQ(get_workflow_state().goal_status, "success");
  EXPECT_EQ(get_workflow_state().epic->value("text", ""), "add user login") << "no clarification: the typed epic";
  const std::string file = read(".zemble/a-b.md");
  // Neither the model's "#yolo" nor its header imitation appears verbatim in the file. Reading the
  // file back still gives exactly two goals, the first unchecked and still containing "still one".
  EXPECT_EQ(file.find("#yolo"), std::string::npos) << file;
  EXPECT_EQ(file.find("\n=== GOAL ==="), std::string::npos) << file;
  // #full-auto is written after the epic text and after each goal.
  EXPECT_TRUE(file.starts_with("# ===EPIC===\n\nadd user login\n\n#full-auto\n\n# ===GOAL===\n")) << file;
  EXPECT_NE(file.find("Do two.\n\n#full-auto\n"), std::string::npos) << file;

  const Json loaded = read_goal_set(root_ / ".zemble/a-b.md");
  ASSERT_EQ(loaded["goals"].size(), 2u);
  EXPECT_FALSE(loaded["goals"][0]["complete"].get<bool>());
  EXPECT_NE(loaded["goals"][0]["text"].get<std::string>().find("still one"), std::string::npos);
}

// A set with no slug and no goals is saved with only the EPIC block, an empty goal list and the
// slug "epic-goals".
TEST_F(EpicGoals, EmptySetAndEmptyDirectives) {
  sets_ = {Json::object()};
  keys_ = {"y"};
  answers_ = {""};
  run_epic("add user login");
  EXPECT_EQ(read(".zemble/epic-goals.md"), "# ===EPIC===\n\nadd user login\n");
  EXPECT_EQ(get_workflow_state().epic->at("goals"), Json::array());
  EXPECT_EQ(get_workflow_state().epic->value("slug", ""), "epic-goals");
}

TEST_F(EpicGoals, GoalDirectivesAreTheDirectivesAsTyped) {
  struct Case {
    const char* typed;
    Json directives;
  };
  // Only the "#" words are kept, in their typed order. "#thinking(max)" keeps its parentheses, and
  // input with no "#" word gives an empty array.
  const Case cases[] = {
      {"#commit then #thinking(max) words #no-test", {"#commit", "#thinking(max)", "#no-test"}},
      {"", Json::array()},
      {"no directives here", Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    answers_ = {c.typed};
    EXPECT_EQ(run_until_complete(goal_driver::_get_goal_directives()), c.directives);
    // Asking for directives leaves the input mode at WAITING_FOR_TEXT.
    EXPECT_EQ(get_workflow_state().input_mode, InputMode::WAITING_FOR_TEXT);
  }
}

TEST_F(EpicGoals, EditPrefillsTheEpicInForce) {
  struct Case {
    const char* name;
    Json issue;
    bool prefill_fails;
    std::vector<std::string> prefilled;
  };
  // A present clarified_goal wins over goal even when it is empty. The typed goal is used only
  // when that key is absent.
  const Case cases[] = {
      {"clarified", {{"goal", "typed"}, {"clarified_goal", "clarified"}, {"files", Json::array()}}, false, {"clarified"}},
      {"empty clarified", {{"goal", "typed"}, {"clarified_goal", ""}, {"files", Json::array()}}, false, {""}},
      {"typed only", {{"goal", "typed"}, {"files", Json::array()}}, false, {"typed"}},
      {"prefill fails", {{"goal", "typed"}, {"files", Json::array()}}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    issue() = c.issue;
    issue()["clarification"] = Json::array({{{"question", "q"}, {"answer", "a"}}});
    // The epic is reset so that _edit_epic has to create it.
    get_workflow_state().epic.reset();
    prefilled_.clear();
    // The failing setter replaces the one that records prefills, so prefilled_ stays empty. It is
    // left in place only because this is the last case.
    if (c.prefill_fails) goal_driver::goal_ui().set_input_text = [](const std::string&) { throw std::runtime_error("no box"); };
    answers_ = {"  new epic \n"};
    run_until_complete(goal_driver::_edit_epic());
    EXPECT_EQ(prefilled_, c.prefilled);
    // The edited text is stored untrimmed, while the echo below shows it trimmed.
    EXPECT_EQ(issue()["clarified_goal"], "  new epic \n") << "stored as it arrives";
    EXPECT_EQ(get_workflow_state().epic->value("text", ""), "  new epic \n");
    EXPECT_EQ(issue()["clarification"], Json::array());
    EXPECT_TRUE(has(printed(), "markdown|---\n\nnew epic\n\n---"));
    if (c.prefill_fails) {
      EXPECT_TRUE(logged_containing("Could not prefill input field"));
    }
  }
}

}  // namespace
}  // namespace zemble::testing
