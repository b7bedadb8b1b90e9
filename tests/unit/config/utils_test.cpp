/*
 * Tests the utility functions in two groups. The pure helpers run as plain tests: command
 * splitting, default merging, hour formatting, text MIME detection, and delta and clarification
 * text. The helpers that touch the session, the working directory or the output hooks run under
 * SessionFixture. Output written with cout is buffered and read back by printed() unless UI hooks
 * are set, and then the hooks receive it instead. Path resolution, the last-goal files, the dev
 * rate and initialisation are checked against the temporary project, and the shell and
 * background-task helpers are driven to completion with run_until_complete.
 */
#include "zemble/utils.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::utils {
namespace {

using zemble::testing::SessionFixture;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class Utils : public SessionFixture {};

TEST(UtilsPure, ParseCommandSplitsOnWhiteSpace) {
  // Empty or all-whitespace input gives no command; otherwise the first word is the command and
  // the remaining words, split on any run of spaces or tabs, are its parameters.
  EXPECT_FALSE(parse_command("").has_value());
  EXPECT_FALSE(parse_command("  \t ").has_value());
  auto p = parse_command("  /goal  fix the\tbug ");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->command, "/goal");
  EXPECT_EQ(p->params, (Strings{"fix", "the", "bug"}));
  EXPECT_TRUE(parse_command("/help")->params.empty());
}

TEST(UtilsPure, ApplyDefaultsKeepsLoadedKeysAndAddsMissingOnes) {
  const Json defaults = Json::parse(R"({"a": 1, "n": {"x": 1, "y": 2}, "l": [1]})");
  const Json loaded = Json::parse(R"({"z": true, "n": {"y": 5, "extra": 0}, "l": [], "a": null})");
  // Traced: z exists only in the loaded record and stays. n is an object on both sides, so the
  // merge recurses, keeps y 5 and extra, and appends x 1 after them. l, although empty, and a,
  // although null, are kept because their keys exist. The output keeps the loaded record's key
  // order.
  const Json got = apply_defaults(loaded, defaults);
  EXPECT_EQ(py::dumps(got),
            R"({"z": true, "n": {"y": 5, "extra": 0, "x": 1}, "l": [], "a": null})");
  // A loaded value of another kind is kept as it is.
  EXPECT_EQ(apply_defaults(Json::parse(R"({"n": 3})"), defaults)["n"], 3);
}

TEST(UtilsPure, FormatHoursAndTextMimeTypes) {
  struct Hours {
    double h;
    const char* want;
  };
  // Worked values: 0.75 h is 45 minutes, and 2.08 h is 124.8 minutes, shown as 2h 5m. 1.9999 h
  // rounds to 120 minutes, so it shows 2h 0m rather than 1h 60m. A negative input shows 0m.
  const Hours kHours[] = {{0, "0m"},      {0.75, "45m"}, {2.08, "2h 5m"},
                          {1.0, "1h 0m"}, {-1, "0m"},    {1.9999, "2h 0m"}};
  for (const auto& c : kHours) {
    SCOPED_TRACE(c.h);
    EXPECT_EQ(format_hours_to_h_m(c.h), c.want);
  }
  for (const char* t :
       {"text/plain", "text/x-c; charset=utf-8", "application/json", "APPLICATION/XML",
        "application/vnd.api+json", "image/svg+xml", "application/x-sh"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(is_text_mime(t));
  }
  for (const char* t :
       {"image/png", "application/octet-stream", "application/zip", "", "application/pdf"}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(is_text_mime(t));
  }
}

TEST(UtilsPure, CollateDeltasAndClarifications) {
  // An empty array and JSON null both give the fixed sentence for no changes.
  EXPECT_EQ(collate_deltas(Json::array()), "No files were modified.");
  EXPECT_EQ(collate_deltas(Json(nullptr)), "No files were modified.");
  const Json deltas =
      Json::parse(R"([{"filepath": "a.py", "explanation": "add x", "deleted": false},
                                      {"filepath": "b.py", "explanation": "unused", "deleted": true}])");
  // Each delta becomes one "- path: explanation" line, with " (deleted)" after the path when
  // deleted is true, and the lines are joined by newlines.
  EXPECT_EQ(collate_deltas(deltas), "- a.py: add x\n- b.py (deleted): unused");
  const Json qa = Json::parse(
      R"([{"question": "Which db?", "answer": "SQLite"}, {"question": "Tests?", "answer": ""}])");
  // Question and answer pairs are separated by a blank line, an empty answer still yields its "A:
  // " line, and an empty list gives an empty string.
  EXPECT_EQ(print_clarification(qa), "Q: Which db?\nA: SQLite\n\nQ: Tests?\nA: ");
  EXPECT_EQ(print_clarification(Json::array()), "");
}

TEST_F(Utils, CoutBuffersWithoutTheApplicationAndUsesItsHooksOtherwise) {
  // SetUp cleared the hooks, so cout only buffers here and printed() reads the style and text
  // back.
  cout("\nhello", "green");
  EXPECT_EQ(printed(), Strings{"green|\nhello"});
  Strings seen;
  bool prompt = false;
  // The first hook receives each printed text with its style, and the second runs when the prompt
  // is given back; receive_command also sets the input mode back to COMMAND.
  set_ui_hooks(
      {[&](const tui::StyledText& t, const std::string& s) { seen.push_back(s + "|" + t.plain()); },
       [&] { prompt = true; }});
  cout(tui::StyledText("run ").append("/init", "green"), "default");
  get_workflow_state().input_mode = InputMode::CHAT;
  receive_command();
  // The hooks are cleared before the checks so later output buffers again, and nothing reached the
  // buffer while they were set.
  set_ui_hooks({});
  EXPECT_EQ(seen, Strings{"default|run /init"});
  EXPECT_TRUE(prompt);
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
  EXPECT_TRUE(printed().empty());
}

TEST_F(Utils, ResolveAbsPathStaysInsideTheProject) {
  fs::create_directories(root_ / "src");
  // root_ is canonical, so the expected paths compare exactly, and relative input resolves against
  // the project root with .. folded while the result stays inside it.
  EXPECT_EQ(resolve_abs_path("src/main.c"), root_ / "src" / "main.c");
  EXPECT_EQ(resolve_abs_path("src/../x"), root_ / "x");
  EXPECT_EQ(resolve_abs_path((root_ / "y").string()), root_ / "y");
  // The symlink points at base_, the parent of the project, so escape/home resolves outside the
  // root and must throw ZembleError, just like ../outside or an absolute path elsewhere.
  fs::create_directory_symlink(base_, root_ / "escape");
  for (const char* bad : {"../outside", "/etc/passwd", "escape/home", "src/../../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(resolve_abs_path(bad), ZembleError);
  }
}

TEST_F(Utils, LastGoalRoundTripsThroughTheHiddenFolder) {
  // A fresh project has no saved goal, and both the goal and the proposal are written under the
  // .zemble folder of the project root.
  EXPECT_FALSE(load_last_goal().has_value());
  save_last_goal("Add a login page\n#full-auto");
  save_last_proposal("Use forms.");
  EXPECT_EQ(load_last_goal(), "Add a login page\n#full-auto");
  EXPECT_EQ(slurp(root_ / ".zemble" / "last_proposal.md"), "Use forms.");
}

TEST_F(Utils, DevRateAndInitialisationFollowTheProject) {
  // The presence of .zemblerc is enough to count as initialised, even with an empty object as its
  // content.
  EXPECT_FALSE(is_initialised());
  // Without a dev_rate the rate is 100, a positive configured value is used as it is, and a
  // negative one falls back to 100.
  EXPECT_EQ(get_dev_rate(), 100.0);
  spit(root_ / ".zemblerc", "{}");
  EXPECT_TRUE(is_initialised());
  get_project_state().project_config = Json::parse(R"({"dev_rate": 80})");
  EXPECT_EQ(get_dev_rate(), 80.0);
  get_project_state().project_config = Json::parse(R"({"dev_rate": -5})");
  EXPECT_EQ(get_dev_rate(), 100.0);
}

TEST_F(Utils, RunShellCommandReportsEveryOutcome) {
  // One shell command runs in the project folder, so pwd prints root_; it writes to both streams
  // and exits with 3. The result keeps the command, both outputs, the code, a null error and
  // timed_out false.
  const Json ok = run_until_complete(run_shell_command("pwd; echo err >&2; exit 3"));
  EXPECT_EQ(ok["command"], "pwd; echo err >&2; exit 3");
  EXPECT_EQ(ok["stdout"], root_.string() + "\n");
  EXPECT_EQ(ok["stderr"], "err\n");
  EXPECT_EQ(ok["returncode"], 3);
  EXPECT_TRUE(ok["error"].is_null());
  EXPECT_FALSE(ok["timed_out"].get<bool>());

  // A 0.2 second limit on a 5 second sleep gives timed_out true, a non-zero return code and an
  // error string.
  const Json slow = run_until_complete(run_shell_command("sleep 5", 0.2));
  EXPECT_TRUE(slow["timed_out"].get<bool>());
  EXPECT_NE(slow["returncode"], 0);
  EXPECT_TRUE(slow["error"].is_string());
}

TEST_F(Utils, BackgroundTaskRunsNamedWork) {
  bool ran = false;
  // The coroutine writes through a pointer so that its effect can still be seen after the task has
  // finished.
  auto body = [](bool* flag) -> Awaitable<void> {
    *flag = true;
    co_return;
  };
  run_until_complete([&]() -> Awaitable<void> {
    // background_task keeps the given name, and awaiting wait() lets the work finish before done()
    // and the flag are checked.
    Task t = background_task(body(&ran), "probe");
    EXPECT_EQ(t.name(), "probe");
    co_await t.wait();
    EXPECT_TRUE(t.done());
  }());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zemble::utils
