// /usage: the number forms, the balance colours and the report against the stand-in.
#include "zemble/command_handlers/on_usage_command.hpp"

#include "unit/billing/billing_fixture.hpp"
#include "zemble/env.hpp"

namespace zemble::billing_test {
namespace {

using namespace command_handlers;

// Token counts show in thousands with two decimals and grouping, so 994 gives 0.99k and 999 rounds
// to 1.00k. Rates print whole values without decimals and other values with two, so 0.005 rounds
// to 0.01. A balance is green only above 5, and red at or below the trigger balance.
TEST(UsageFormats, TokenCountsRatesAndBalanceColours) {
  const std::pair<long long, const char*> tokens[] = {
      {0, "0.00k"}, {994, "0.99k"}, {999, "1.00k"}, {1234567, "1,234.57k"}};
  for (const auto& [count, text] : tokens) EXPECT_EQ(format_token_count(count), text);
  const std::pair<double, const char*> rates[] = {{75.0, "75"}, {62.5, "62.50"}, {1500, "1500"}, {0.005, "0.01"}};
  for (const auto& [rate, text] : rates) EXPECT_EQ(format_rate(rate), text);
  const double trigger = env::DEFAULT_TRIGGER_BALANCE;
  EXPECT_EQ(balance_colour(5.01), "green");
  // Exactly 5.0 is yellow only when the default trigger lies below it, and red otherwise.
  EXPECT_EQ(balance_colour(5.0), 5.0 > trigger ? "yellow" : "red");
  EXPECT_EQ(balance_colour(trigger), "red");
  EXPECT_EQ(balance_colour(-1.0), "red");
}

using Usage = BillingCommands;

// Developer cost is 2.5 hours at $100/h, which is $250.00. A balance of 1234.50 is above 5, so it
// prints green.
TEST_F(Usage, ReportShowsTheSessionAndTheColouredBalance) {
  set_account(1234.5, false);
  UsageState& usage = get_state().usage;
  usage.input_tokens = 1234567;
  usage.output_tokens = 999;
  usage.session_cost = 1234.5;
  usage.total_dev_time = 2.5;
  run_until_complete(on_usage_command());
  EXPECT_EQ(printed(), (std::vector<std::string>{
                           "[bold]\nSession Stats:",
                           "[default]  Input tokens: 1,234.57k",
                           "[default]  Output tokens: 1.00k",
                           "[default]  Cost: $1,234.50",
                           "[bold]\nEst. Savings:",
                           "[default]  Developer time: " + utils::format_hours_to_h_m(2.5),
                           "[white]  Developer cost: [bold green]$250.00[white] @ $100/h",
                           "[default]\nCurrent Balance: [green]$1,234.50",
                       }));
  EXPECT_EQ(prompts(), 1);
  EXPECT_TRUE(log_lines("Could not display balance").empty());
}

// A failed balance call still lets the seven session lines print. Only the balance line changes,
// and a warning with the user id is logged.
TEST_F(Usage, AnUnreadableBalanceShowsUnavailableAndIsLogged) {
  arm("get_balance", 500, {{"error", "down"}});
  run_until_complete(on_usage_command());
  const auto all = printed();
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all.back(), "[default]\nCurrent Balance: [red](unavailable)");
  EXPECT_EQ(log_lines("Could not display balance").back(),
            "root warning Could not display balance for user " + uid_ + " in /usage command as retrieval failed.");
  EXPECT_EQ(prompts(), 1);
}

}  // namespace
}  // namespace zemble::billing_test
