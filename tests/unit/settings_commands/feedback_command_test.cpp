// /feedback against a fake document store: what is sent, what is said, and that the prompt comes
// back on every way out once the text was asked for.
#include <gtest/gtest.h>

#include "settings_app_fixture.hpp"
#include "zemble/command_handlers/on_feedback_command.hpp"

namespace zemble::command_handlers {
namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
using zemble::testing::run_until;

// FeedbackCommand installs a fake HTTP client, signs a user in, and gives each test three helpers.
// A test calls begin(), then either submit() or cancels the input future, and then checks
// printed_, prompts_ and stored().
class FeedbackCommand : public zemble::testing::SettingsAppFixture {
 protected:
  // The base fixture calls this in SetUp before start(), so the fake client is already the default
  // client when the application starts.
  void set_up_client() override {
    client_ = std::make_shared<http::FakeClient>([this](const http::Request& r) {
      http::Response res;
      // Only URLs containing "/feedback" get store_status_, which is 200 unless a test changes it;
      // every other URL gets 404. Setting store_status_ = 500 therefore refuses only the document
      // write.
      res.status = r.url.find("/feedback") != std::string::npos ? store_status_ : 404;
      // Every reply body is an empty JSON object, so the tests differ from each other only by
      // status code.
      res.body = "{}";
      return res;
    });
    http::set_default_client(client_);
  }
  void SetUp() override {
    SettingsAppFixture::SetUp();
    // These three fields make on_feedback_command see a signed-in user.
    // SignedOutUserIsToldAndNothingElseHappens overwrites them with an empty AuthState.
    AuthState& auth = get_state().auth;
    auth.user_id = "u-1";
    auth.user_email = "ada@example.com";
    auth.firebase_id_token = "id-token";
  }

  // Starts the command and waits until it asks for the text.
  Task begin() {
    Task task = utils::background_task(on_feedback_command(), "feedback");
    // The has-value check comes first because input_future stays empty until the command asks for
    // text. Waiting for a pending future means the command is now blocked on the user's answer.
    run_until([&] { return app_->input_future && !app_->input_future->done(); });
    // This uses EXPECT rather than ASSERT so the running task is still returned and can be
    // finished by the caller.
    EXPECT_EQ(get_workflow_state().input_mode, InputMode::WAITING_FOR_TEXT);
    return task;
  }
  void submit(Task& task, const std::string& text) {
    // set_result acts as the user's answer. run_until then drives the task to its end, so
    // printed_, prompts_ and the client's requests are final before the test checks them.
    app_->input_future->set_result(text);
    run_until([&] { return task.done(); });
  }
  std::vector<Json> stored() {
    // stored() reads every request the client recorded and collects the "fields" object of each
    // feedback body, in send order. It parses with ordered_json so that key order is kept for the
    // test to check.
    std::vector<Json> out;
    for (const auto& r : client_->requests())
      if (r.url.find("/feedback") != std::string::npos)
        out.push_back(Json::parse(r.body)["fields"]);
    return out;
  }
  // This is the first entry printed by every run that reaches the prompt, in the fixture's
  // "<style>|<text>" form.
  const std::string kAsk = "default|\nPlease enter your feedback (Ctrl+S or Ctrl+Enter to submit)";
  std::shared_ptr<http::FakeClient> client_;
  // The client lambda reads this on each request, so a test must set it before begin().
  int store_status_ = 200;
};

TEST_F(FeedbackCommand, StoresTheTrimmedTextAsSixFieldsInOrder) {
  Task task = begin();
  // Trimming removes the outer blanks, newlines and tabs but keeps inner ones. "  \n First
  // line\n\n second line \n\t " is sent as "First line\n\n second line", with the blank line and
  // the leading space of " second line" intact.
  submit(task, "  \n First line\n\n second line \n\t ");
  EXPECT_EQ(printed_, (Strings{kAsk, "green|\nThank you! Your feedback has been recorded."}));
  ASSERT_EQ(stored().size(), 1u);
  const Json fields = stored()[0];
  Strings names;
  // Iterating the ordered_json object yields the keys in the order they appeared in the sent body,
  // so the expected list below checks field order as well as field names.
  for (auto it = fields.begin(); it != fields.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (Strings{"email", "user_id", "created_at", "feedback", "read", "follow_up"}));
  EXPECT_EQ(fields["email"], Json({{"stringValue", "ada@example.com"}}));
  EXPECT_EQ(fields["user_id"], Json({{"stringValue", "u-1"}}));
  EXPECT_EQ(fields["feedback"], Json({{"stringValue", "First line\n\n second line"}}));
  EXPECT_EQ(fields["read"], Json({{"booleanValue", false}}));
  EXPECT_EQ(fields["follow_up"], Json({{"booleanValue", false}}));
  const std::string at = fields["created_at"]["timestampValue"];
  // The checks on length 24, 'T' at index 10, '.' at index 19 and a trailing 'Z' pin a UTC
  // timestamp with millisecond precision, without depending on the current time.
  ASSERT_EQ(at.size(), 24u) << at;  // 2026-12-13T14:05:09.042Z
  EXPECT_EQ(at[10], 'T');
  EXPECT_EQ(at[19], '.');
  EXPECT_EQ(at.back(), 'Z');
  // The prompt hook ran exactly once, after the success message.
  EXPECT_EQ(prompts_, 1);
  EXPECT_EQ(log_text().find("second line"), std::string::npos);  // the text is never logged
}

TEST_F(FeedbackCommand, LongTextIsCutByCharacters) {
  const std::string e_acute = "\xC3\xA9";
  std::string text;
  // 5001 two-byte characters make 10002 bytes. The command sends 10000 bytes, which is exactly
  // 5000 whole characters, so the limit counts characters and never splits one.
  for (int i = 0; i < 5001; ++i) text += e_acute;
  Task task = begin();
  submit(task, text);
  ASSERT_EQ(stored().size(), 1u);
  const std::string sent = stored()[0]["feedback"]["stringValue"];
  EXPECT_EQ(sent.size(), 10000u);
  EXPECT_EQ(sent, text.substr(0, 10000));

  struct Cut {
    std::string text;
    std::size_t max;
    std::string want;
  };
  // "abc" under max 5 stays as it is. The four bytes after "ab" count as one character, so max 3
  // keeps them and drops "c", while max 2 stops before them.
  const Cut kCuts[] = {
      {"abc", 5, "abc"},
      {"ab\xF0\x9F\x98\x80"
       "c",
       3, "ab\xF0\x9F\x98\x80"},
      {"ab\xF0\x9F\x98\x80"
       "c",
       2, "ab"},
      {"a\xFF"
       "b",
       2, "a\xEF\xBF\xBD"},  // an invalid byte is one replaced character
  };
  for (const Cut& c : kCuts) EXPECT_EQ(cut_to_characters(c.text, c.max), c.want);
  // 5000 one-byte characters are not shortened by FEEDBACK_MAX_CHARACTERS.
  EXPECT_EQ(cut_to_characters(std::string(5000, 'x'), FEEDBACK_MAX_CHARACTERS).size(), 5000u);
}

TEST_F(FeedbackCommand, EmptyTextSendsNothing) {
  Task task = begin();
  // Blank-only text trims to empty. The yellow cancel line is printed, no request is sent, and the
  // prompt is still restored once.
  submit(task, " \n \t ");
  EXPECT_EQ(printed_, (Strings{kAsk, "yellow|\nFeedback submission cancelled or empty."}));
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(prompts_, 1);
}

TEST_F(FeedbackCommand, ResetWhileWaitingEndsQuietly) {
  Task task = begin();
  // Cancelling the input future, not the task, stands for a reset while the command waits. The
  // task then ends normally instead of as cancelled, prints nothing after the question, and leaves
  // a debug log line, which the fixture's debug level makes visible.
  app_->input_future->cancel();
  run_until([&] { return task.done(); });
  EXPECT_FALSE(task.cancelled());
  EXPECT_EQ(printed_, Strings{kAsk});
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(prompts_, 1);
  EXPECT_NE(
      log_text().find("on_feedback_command was cancelled by user (Ctrl+R or programmatic abort)."),
      std::string::npos);
}

TEST_F(FeedbackCommand, RefusedDocumentIsAnError) {
  // Only the feedback write gets 500. The user sees the red error, and the prompt still comes back
  // once.
  store_status_ = 500;
  Task task = begin();
  submit(task, "hello");
  EXPECT_EQ(printed_, (Strings{kAsk, "red|\nThere was an error recording your feedback."}));
  EXPECT_EQ(prompts_, 1);
}

TEST_F(FeedbackCommand, SignedOutUserIsToldAndNothingElseHappens) {
  // With empty auth the command stops before asking. This test uses run_task because begin() would
  // wait for a prompt that never comes. Input mode stays COMMAND, the prompt hook never runs and
  // no input future is created.
  get_state().auth = AuthState{};
  run_task(on_feedback_command());
  EXPECT_EQ(printed_, Strings{"red|\nYou need to be logged in to provide feedback."});
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
  EXPECT_EQ(prompts_, 0);
  EXPECT_FALSE(app_->input_future.has_value());
}

}  // namespace
}  // namespace zemble::command_handlers
