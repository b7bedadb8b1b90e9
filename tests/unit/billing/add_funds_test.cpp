// /add-funds against the stand-in: refusals before the busy state, the saved-card charge and its
// outcomes, and the hosted checkout with its address check.
#include "zemble/command_handlers/on_add_funds_command.hpp"

#include "unit/billing/billing_fixture.hpp"
#include "zemble/support/http.hpp"

namespace zemble::billing_test {
namespace {

using command_handlers::on_add_funds_command;
using command_handlers::sanitised_amount;

// Expected printed entries in the "[style]text" form that entry_text builds. Besides text that
// does not parse, kInvalid is also expected for 1e307, a finite number that sanitised_amount
// refuses.
constexpr const char* kInvalid =
    "[red]\nInvalid amount. Please enter a positive numeric value for the funds to add.";
constexpr const char* kMinimum = "[yellow]\nMinimum payment allowed is $5.00.";
constexpr const char* kCheckoutFailed =
    "[red]\nError: Failed to initiate checkout for payment details and fund addition.";
constexpr const char* kNotProcessed = "[red]\nError: The payment could not be processed.";

using AddFunds = BillingCommands;

// Each case runs against the same fixture, so printed entries and events pile up. A missing or
// blank amount gets the two-entry usage text. Negative and zero amounts parse and then fail the
// $5.00 minimum rather than the number check. Only those minimum cases log an add_funds_failure
// event, and it carries the parsed amount.
TEST_F(AddFunds, RefusalsComeBeforeTheBusyStateAndSendNothing) {
  struct Case {
    std::optional<std::string> amount;
    std::vector<std::string> printed;
    std::optional<double> too_low;  // the amount reported as "Amount too low"
  } const kCases[] = {
      {std::nullopt, {"[yellow]\nPlease provide an amount.", "[white]Usage: /add-funds <amount>"}, {}},
      {"   ", {"[yellow]\nPlease provide an amount.", "[white]Usage: /add-funds <amount>"}, {}},
      {"abc", {kInvalid}, {}},      {"$5", {kInvalid}, {}},        {"5,00", {kInvalid}, {}},
      {"0x10", {kInvalid}, {}},     {"inf", {kInvalid}, {}},       {"-Infinity", {kInvalid}, {}},
      {"nan", {kInvalid}, {}},      {"1e400", {kInvalid}, {}},     {"1e307", {kInvalid}, {}},
      {"-5", {kMinimum}, -5.0},     {"0", {kMinimum}, 0.0},        {"4.999", {kMinimum}, 4.999},
  };
  // Counts are taken before each run so that each case is compared only with what it added itself.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.amount.value_or("<none>"));
    const auto before_printed = printed().size();
    const auto before_events = events("add_funds_failure").size();
    // The command is run to completion before any output or event is read.
    run_until_complete(on_add_funds_command(c.amount));
    const auto all = printed();
    // Drops the entries left by earlier cases, so "abc" is compared only with its own single
    // kInvalid line.
    EXPECT_EQ(std::vector<std::string>(all.begin() + before_printed, all.end()), c.printed);
    const auto failures = events("add_funds_failure");
    if (c.too_low) {
      ASSERT_EQ(failures.size(), before_events + 1);
      EXPECT_EQ(failures.back()["reason"], "Amount too low");
      EXPECT_EQ(failures.back()["amount"], *c.too_low);
    } else {
      EXPECT_EQ(failures.size(), before_events);
    }
  }
  // Across all fourteen refusals the receive_command hook never fired, so none of them hands the
  // prompt back.
  EXPECT_EQ(prompts(), 0) << "the prompt is left as the command table left it";
  // An empty call record shows that no refusal reached a billing function.
  EXPECT_TRUE(standin_.get("/standin/billing-calls").json().empty());
}

// The amount is cut, not rounded: 12.345 becomes 12.34. 19.99 and 4.35 are held as doubles
// slightly below those values, so they come out as 19.98 and 4.34. For 1e307 there is no result at
// all.
TEST_F(AddFunds, AmountsAreCutToWholeCentsNotRounded) {
  struct Case {
    double amount;
    std::optional<double> cut;
  } const kCases[] = {
      {12.345, 12.34}, {5.009, 5.0}, {19.99, 19.98}, {4.35, 4.34}, {5.0, 5.0}, {1e307, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(sanitised_amount(c.amount), c.cut);
  }
}

// The account holds 1222.16 with a saved card, and " 12.345 " is trimmed and cut to 12.34. The new
// balance, 1222.16 + 12.34 = 1234.50, is printed with a thousands separator.
TEST_F(AddFunds, SavedCardChargePrintsTheFourPieceLineWithTheNewBalance) {
  set_account(1222.16, true);
  run_until_complete(on_add_funds_command(" 12.345 "));
  EXPECT_EQ(printed(), std::vector<std::string>{
                           "[default]\nPayment of [green]$12.34[default] has been processed successfully! Your "
                           "current balance is now: [green]$1,234.50"});
  EXPECT_EQ(prompts(), 1);
  const auto charges = calls("take_payment");
  ASSERT_EQ(charges.size(), 1u);
  // The charge payload holds the cut amount, not the typed one, and marks the charge as not
  // automatic.
  EXPECT_EQ(charges[0]["payload"].dump(),
            Json({{"user_id", uid_}, {"amount", 12.34}, {"is_auto_charge", false}}).dump());
  // Because a card is saved, no checkout session is requested.
  EXPECT_TRUE(calls("get_payment_details").empty());
  const auto success = events("add_funds_success");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(success[0]["amount"], 12.34);
}

// Each case arms one reply for take_payment and then adds $20. Matching on response_code is exact,
// so "Card_Error" falls through to "unknown". pending_balance is reported with the reason
// balance_update_error. An HTTP 200 whose success field is not the boolean true counts as a
// failure. A success with a text payload still succeeds, and the balance is read separately.
TEST_F(AddFunds, ChargeOutcomesPrintTheirMessageAndReason) {
  const std::string later = "[red]\nError: The payment could not be processed. Please try again later.";
  struct Case {
    const char* name;
    int status;
    Json body;
    std::string printed;
    const char* reason;  // nullptr: a success
  } const kCases[] = {
      {"card_error", 400, {{"payload", {{"response_code", "card_error"}}}},
       "[red]\nError: There was a problem using your provided card, please update your card details using the "
       "/payment-details command and try again.",
       "card_error"},
      {"stripe_error", 402, {{"payload", {{"response_code", "stripe_error"}}}},
       "[red]\nError: Stripe was not able to process this transaction, please try again later.", "stripe_error"},
      {"pending_balance", 400, {{"payload", {{"response_code", "pending_balance"}}}},
       "[red]\nError: Your card was charged but we couldn't update your account balance right now. We'll resolve "
       "this shortly; apologies for the inconvenience.",
       "balance_update_error"},
      {"missing_payment_details", 400, {{"payload", {{"response_code", "missing_payment_details"}}}},
       "[red]\nError: Payment details have not been setup, please use the /payment-details command to setup your "
       "card for payment.",
       "missing_payment_details"},
      {"codes are exact", 400, {{"payload", {{"response_code", "Card_Error"}}}}, kNotProcessed, "unknown"},
      {"no code", 500, {{"payload", Json::object()}}, kNotProcessed, "unknown"},
      {"error body not JSON", 500, "<html>oops</html>", kNotProcessed, "unknown"},
      {"success false", 200, {{"success", false}}, later, "unknown"},
      {"success as text", 200, {{"success", "true"}, {"payload", {{"balance", 9}}}}, later, "unknown"},
      {"success as one", 200, {{"success", 1}}, later, "unknown"},
      {"refused with a text payload", 200, {{"success", false}, {"payload", "nope"}}, kNotProcessed, "unknown"},
      {"success with a text payload", 200, {{"success", true}, {"payload", "odd"}},
       "[default]\nPayment of [green]$20.00[default] has been processed successfully! Your current balance is "
       "now: [green]$3.00",
       nullptr},
  };
  // With a saved card every case takes the charge path. Because the armed reply stands in place of
  // a real charge, the balance read back in the success case is still $3.00.
  set_account(3.0, true);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only the next take_payment call gets this answer, so each case must arm again.
    arm("take_payment", c.status, c.body);
    const auto before = printed().size();
    const int prompts_before = prompts();
    const auto failures_before = events("add_funds_failure").size();
    run_until_complete(on_add_funds_command("20"));
    const auto all = printed();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), std::vector<std::string>{c.printed});
    // Every outcome, success or failure, hands the prompt back exactly once.
    EXPECT_EQ(prompts(), prompts_before + 1);
    const auto failures = events("add_funds_failure");
    if (c.reason) {
      ASSERT_EQ(failures.size(), failures_before + 1);
      EXPECT_EQ(failures.back()["reason"], c.reason);
      // The reported amount is the parsed 20.0 from "20".
      EXPECT_EQ(failures.back()["amount"], 20.0);
    } else {
      EXPECT_EQ(failures.size(), failures_before);
    }
  }
}

// Both runs succeed, so exactly two success lines and no failure text or failure event should
// appear.
TEST_F(AddFunds, AfterASuccessfulChargeNoFailureTextFollows) {
  set_account(7.5, true);
  // No balance in the reply: it is read separately, and shown.
  arm("take_payment", 200, {{"success", true}, {"payload", Json::object()}});
  run_until_complete(on_add_funds_command("10"));
  // The balance read fails too: "(unavailable)", never an error.
  arm("take_payment", 200, {{"success", true}});
  arm("get_balance", 500, {{"error", "down"}});
  run_until_complete(on_add_funds_command("10"));
  // The first run shows the account's 7.50 unchanged, because the armed reply replaced a real
  // charge.
  EXPECT_EQ(printed(), (std::vector<std::string>{
                           "[default]\nPayment of [green]$10.00[default] has been processed successfully! Your "
                           "current balance is now: [green]$7.50",
                           "[default]\nPayment of [green]$10.00[default] has been processed successfully! Your "
                           "current balance is now: [green](unavailable)"}));
  EXPECT_EQ(events("add_funds_success").size(), 2u);
  EXPECT_TRUE(events("add_funds_failure").empty());
  EXPECT_EQ(prompts(), 2);
}

// cloud_mode with the default count of one disturbs only the next cloud request, which is the
// saved-card question. A 500 and a body that is not JSON both end in the checkout error text, with
// no charge attempted.
TEST_F(AddFunds, FailuresBeforeAnyChargeGiveThePromptBackWithARedLine) {
  cloud_mode("500");  // the saved-card question fails
  run_until_complete(on_add_funds_command("10"));
  cloud_mode("not-json");
  run_until_complete(on_add_funds_command("10"));
  EXPECT_EQ(printed(), (std::vector<std::string>{kCheckoutFailed, kCheckoutFailed}));
  EXPECT_EQ(prompts(), 2);
  EXPECT_TRUE(calls("take_payment").empty());
  EXPECT_EQ(log_lines("Adding funds failed before any charge").size(), 2u);
  // Every captured log line is searched for the signed-in ID token.
  for (const auto& line : log_lines(""))
    EXPECT_EQ(line.find(*get_state().auth.firebase_id_token), std::string::npos) << "a token reached the log";
}

// With no saved card, the command asks for a checkout session and hands its address to the
// launcher instead of charging.
TEST_F(AddFunds, WithoutACardTheCheckoutPageOpensAndCreditsTheAmountOnce) {
  set_account(0.0, false);  // a new account starts with a balance; this one has spent it
  run_until_complete(on_add_funds_command("25"));
  // Waits up to ten seconds for the launcher to be called.
  const auto urls = launched(true);
  ASSERT_EQ(urls.size(), 1u);
  const std::string& url = urls[0];
  // A prefix check: rfind from position 0 returns 0 only when the address begins with the server's
  // checkout path.
  EXPECT_EQ(url.rfind(standin_.url() + "/standin/checkout/", 0), 0u) << url;
  // The address appears twice: once inside the link markup and once as the visible text.
  EXPECT_EQ(printed(), std::vector<std::string>{
                           "[default]\nPlease complete the Stripe checkout to add funds to your account. If the "
                           "Stripe page didn't automatically open, please click (or Ctrl+click) the link below:\n\n"
                           "[blue link " + url + "]" + url});
  EXPECT_EQ(prompts(), 1);
  const auto checkout = calls("get_payment_details");
  ASSERT_EQ(checkout.size(), 1u);
  // The checkout payload carries the user id and amount, without the is_auto_charge flag that the
  // charge payload has.
  EXPECT_EQ(checkout[0]["payload"].dump(), Json({{"user_id", uid_}, {"amount", 25.0}}).dump());
  EXPECT_TRUE(calls("take_payment").empty());
  for (const auto& line : log_lines("")) EXPECT_EQ(line.find(url), std::string::npos) << "the address was logged";

  // Opening the page saves the card and credits the amount, once.
  http::Request open;
  open.url = url;
  // Fetches the checkout page twice. The balance ends at 25, not 50, which shows the credit is
  // applied only once.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(http::make_curl_client()->perform(open, {}).status, 200);
  EXPECT_EQ(account(), Json({{"balance", 25.0}, {"card", true}}));

  // With the card saved, the next top-up charges it.
  run_until_complete(on_add_funds_command("5"));
  EXPECT_EQ(printed().back(),
            "[default]\nPayment of [green]$5.00[default] has been processed successfully! Your current balance is "
            "now: [green]$30.00");
}

// Each case arms the checkout reply for an account with no saved card. When the reply has no
// address or an empty one, the command goes on to the saved-card charge, which is answered with
// the missing-details message. Addresses that are not https to the expected host, that contain a
// blank, that look like a command-line option, that run past the length limit or that are not text
// are all refused. A refusal with a text payload prints that text.
TEST_F(AddFunds, CheckoutRepliesAndUnsafeAddresses) {
  const std::string charged_without_card =
      "[red]\nError: Payment details have not been setup, please use the /payment-details command to setup "
      "your card for payment.";
  struct Case {
    const char* name;
    Json body;
    std::string printed;
    bool charges;  // went on to the saved-card charge
  } const kCases[] = {
      {"no address", {{"success", true}, {"payload", Json::object()}}, charged_without_card, true},
      {"empty address", {{"success", true}, {"payload", {{"session_url", ""}}}}, charged_without_card, true},
      {"no payload", {{"success", true}}, charged_without_card, true},
      {"file address", {{"success", true}, {"payload", {{"session_url", "file:///etc/passwd"}}}}, kCheckoutFailed,
       false},
      {"script address", {{"success", true}, {"payload", {{"session_url", "javascript:alert(1)"}}}},
       kCheckoutFailed, false},
      {"plain http elsewhere", {{"success", true}, {"payload", {{"session_url", "http://example.com/pay"}}}},
       kCheckoutFailed, false},
      {"loopback name as user", {{"success", true}, {"payload", {{"session_url", "http://127.0.0.1@evil.test/"}}}},
       kCheckoutFailed, false},
      {"blank inside", {{"success", true}, {"payload", {{"session_url", "https://pay.test/a b"}}}}, kCheckoutFailed,
       false},
      {"option-like", {{"success", true}, {"payload", {{"session_url", "--new-window"}}}}, kCheckoutFailed, false},
      {"too long", {{"success", true}, {"payload", {{"session_url", "https://pay.test/" + std::string(2100, 'a')}}}},
       kCheckoutFailed, false},
      {"address not a text", {{"success", true}, {"payload", {{"session_url", 7}}}}, kCheckoutFailed, false},
      {"payload not a record", {{"success", true}, {"payload", "x"}}, kCheckoutFailed, false},
      {"refused with a reason", {{"success", false}, {"payload", "Card declined"}}, "[red]\nError: Card declined",
       false},
      {"refused without a reason", {{"success", 0}}, kCheckoutFailed, false},
      {"refused with a record", {{"success", false}, {"payload", Json::object()}}, kCheckoutFailed, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    arm("get_payment_details", 200, c.body);
    const auto before = printed().size();
    const auto charges_before = calls("take_payment").size();
    const int prompts_before = prompts();
    run_until_complete(on_add_funds_command("9"));
    const auto all = printed();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), std::vector<std::string>{c.printed});
    // Only the three cases with no address reach take_payment.
    EXPECT_EQ(calls("take_payment").size(), charges_before + (c.charges ? 1 : 0));
    EXPECT_EQ(prompts(), prompts_before + 1);
  }
  // No case in the table, refused or not, calls the launcher.
  EXPECT_TRUE(launched().empty()) << "no refused address reached the browser";
  // The failure events come only from the three charges that were attempted; checkout refusals log
  // none.
  EXPECT_TRUE(events("add_funds_failure").size() == 3u) << "only the three charges report a failure";
}

}  // namespace
}  // namespace zemble::billing_test
