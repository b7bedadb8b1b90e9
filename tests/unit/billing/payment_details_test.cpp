// /payment-details against the stand-in: the page, its link and notes; one red line for every
// failure with its analytics reason; the prompt given back on every way out.
#include "zemble/command_handlers/on_payment_details_command.hpp"

#include "unit/billing/billing_fixture.hpp"

namespace zemble::billing_test {
namespace {

using command_handlers::on_payment_details_command;

// Every failure path prints exactly this one red line: the style tag, then the text.
constexpr const char* kProblem = "[red]\nProblem opening Stripe page, try again later.";

using PaymentDetails = BillingCommands;

// The printed link must be the same URL the page was opened with, so the expected lines are built
// from the launched URL.
TEST_F(PaymentDetails, OpensThePageAndPrintsTheLinkAndTwoNotes) {
  run_until_complete(on_payment_details_command());
  const auto urls = launched(true);
  ASSERT_EQ(urls.size(), 1u);
  const std::string& url = urls[0];
  EXPECT_EQ(printed(),
            (std::vector<std::string>{
                "[default]\nIf the Stripe page didn't automatically open, please click (or Ctrl+click) the link "
                "below:\n\n[blue link " + url + "]" + url,
                "[default]\nNote: By default, the app automatically takes a payment of $10 when your balance drops "
                "below $2. To adjust or disable this feature, please use the /auto-charge command.",
                "[default]\nYou can also use /add-funds to add funds to your account. "}));
  // The prompt comes back exactly once after a success.
  EXPECT_EQ(prompts(), 1);
  const auto sent = calls("get_payment_details");
  ASSERT_EQ(sent.size(), 1u);
  // The request carries only the user id.
  EXPECT_EQ(sent[0]["payload"], Json({{"user_id", uid_}})) << "never an amount";
  EXPECT_EQ(events("payment_details_success").size(), 1u);
}

// Each case arms the endpoint with a status and a body, then runs the command. The expected reason
// is a prefix. When the success key is missing, the reason begins with the payload dumped as JSON.
// The empty prefix in the 500 case matches any reason.
TEST_F(PaymentDetails, EveryFailurePrintsOneRedLineAndReportsItsReason) {
  struct Case {
    const char* name;
    int status;
    Json body;
    std::string reason;  // a prefix of the analytics reason
  } const kCases[] = {
      {"refused without payload", 200, {{"success", false}}, "Failed to retrieve payment details."},
      {"refused with a text", 200, {{"success", false}, {"payload", "no customer"}}, "no customer"},
      {"no success key", 200, {{"payload", {{"session_url", "https://pay.test/x"}}}},
       R"({"session_url":"https://pay.test/x"})"},
      {"empty address", 200, {{"success", true}, {"payload", {{"session_url", ""}}}}, "No session URL"},
      {"no payload", 200, {{"success", true}}, "No session URL"},
      {"payload not a record", 200, {{"success", true}, {"payload", [] { return Json::array({1}); }()}},
       "The reply's payload is not a record."},
      {"unsafe address", 200, {{"success", true}, {"payload", {{"session_url", "file:///etc/passwd"}}}},
       "Unsafe session URL"},
      {"error status", 500, {{"error", "down"}}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    arm("get_payment_details", c.status, c.body);
    // The fixture collects output across cases, so the counts are taken first and only this run's
    // lines and prompts are compared.
    const auto before = printed().size();
    const int prompts_before = prompts();
    run_until_complete(on_payment_details_command());
    const auto all = printed();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), std::vector<std::string>{kProblem});
    EXPECT_EQ(prompts(), prompts_before + 1);
    const auto failures = events("payment_details_failure");
    ASSERT_FALSE(failures.empty());
    // rfind(prefix, 0) returns 0 only when the reason starts with the prefix.
    EXPECT_EQ(failures.back()["reason"].get<std::string>().rfind(c.reason, 0), 0u) << failures.back();
  }
  // No failing case opens a page or records a success event.
  EXPECT_TRUE(launched().empty());
  EXPECT_TRUE(events("payment_details_success").empty());
}

// With both tokens cleared, the command fails before sending any request, but it still prints the
// red line and returns the prompt.
TEST_F(PaymentDetails, WithoutATokenTheCallIsNotMadeAndThePromptComesBack) {
  get_state().auth.firebase_id_token.reset();
  get_state().auth.firebase_refresh_token.reset();
  run_until_complete(on_payment_details_command());
  EXPECT_EQ(printed(), std::vector<std::string>{kProblem});
  EXPECT_EQ(events("payment_details_failure").back()["reason"], "Authentication token requested but not available.");
  EXPECT_TRUE(calls("get_payment_details").empty());
  EXPECT_EQ(prompts(), 1);
}

// The server's armed count drops to zero once it holds the slow request, so the cancel lands while
// the command is waiting on the reply.
TEST_F(PaymentDetails, CancelledWhileWaitingGivesThePromptBackAndStaysCancelled) {
  cloud_mode("slow", 1, 1000);
  Task task = spawn_task(on_payment_details_command(), "payment details");
  // Once the stand-in holds the request (the armed mode is used up), cancel as a reset would.
  auto armed = [this] { return standin_.get("/standin/cloud-mode").json().value("count", 0); };
  run_until_complete([](Task t, std::function<int()> still_armed) -> Awaitable<void> {
    while (still_armed() != 0) co_await sleep_for(std::chrono::milliseconds(5));
    // Joining after the cancel lets the command's cleanup, including the returned prompt, finish
    // before the checks.
    t.cancel();
    co_await t.join();
  }(task, armed));
  EXPECT_TRUE(task.cancelled());
  EXPECT_EQ(prompts(), 1);
  // Cancellation counts as neither a success nor a failure for printing.
  EXPECT_TRUE(printed().empty()) << "a cancelled command prints no failure";
}

}  // namespace
}  // namespace zemble::billing_test
