// /auto-charge: the word table over the status, the changes and the refusals, with the settings
// record and file checked after each.
#include "zemble/command_handlers/on_auto_charge_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zemble/config/config_store.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::billing_test {
namespace {

using command_handlers::on_auto_charge_command;
using Words = std::vector<std::string>;

constexpr const char* kUsage = "Usage: /auto-charge <on|off|status> [charge_amount trigger_balance]";

// Each test gets its own HOME, so the settings file is written under a private temporary folder.
// The settings are seeded with a login block and a balance block that stores its amounts as
// integers.
class AutoCharge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time apart.
    home_ = std::filesystem::temp_directory_path() / ("auto-charge-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
    reset_state();
    // Drains output left over from earlier code, so run() returns only what the command prints.
    utils::take_unprinted_output();
    get_state().user_settings = Json{{"login", {{"auto", true}, {"token", "keep-me"}}},
                                     {"balance", {{"auto_charge", true}, {"charge_amount", 10},
                                                  {"trigger_balance", 2}, {"charge_cooldown", 3600}}}};
  }
  void TearDown() override {
    // HOME is put back only if it was set before the test.
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    std::filesystem::remove_all(home_);
  }
  // What the command printed, as "style|text" per entry.
  static std::vector<std::string> run(std::optional<Words> words) {
    // The command is called directly and finishes before its printed output is collected.
    on_auto_charge_command(std::move(words));
    std::vector<std::string> out;
    // Each printed piece becomes "style|plain text", for example "red|\nError: ...".
    for (const auto& p : utils::take_unprinted_output()) out.push_back(p.style + "|" + p.text.plain());
    return out;
  }
  // A reference into the live settings, so edits made through it change what the command reads.
  Json& block() { return get_state().user_settings["balance"]; }
  std::filesystem::path settings_file() const { return home_ / ".zemble.json"; }

  std::filesystem::path home_;
  std::optional<std::string> old_home_;
};

// Expected status output. Amounts are shown with two decimals and the usage text comes last.
std::vector<std::string> status_lines(const char* enabled, const char* charge, const char* trigger) {
  return {"bold|\nAuto-charge status:", std::string("default|  Enabled        : ") + enabled,
          std::string("default|  Charge Amount  : $") + charge,
          std::string("default|  Trigger Balance: $") + trigger, std::string("default|\n") + kUsage};
}

std::vector<std::string> updated_lines(const char* enabled, const char* charge, const char* trigger) {
  return {"green|\nAuto-charge settings updated successfully:",
          std::string("default|  Enabled        : ") + enabled,
          std::string("default|  Charge Amount  : $") + charge,
          std::string("default|  Trigger Balance: $") + trigger};
}

// The sub-command is matched without regard to case, and numbers after "status" are ignored.
TEST_F(AutoCharge, StatusFormsShowTheStoredSettings) {
  const std::optional<Words> kForms[] = {std::nullopt, Words{}, Words{"status"}, Words{"STATUS", "20", "5"}};
  for (const auto& words : kForms) EXPECT_EQ(run(words), status_lines("True", "10.00", "2.00"));
  // Showing the status writes no settings file.
  EXPECT_FALSE(std::filesystem::exists(settings_file())) << "showing saves nothing";
}

// The integer seeds 10 and 2 are written back as 10.0 and 2.0. charge_cooldown and the key order
// are kept.
TEST_F(AutoCharge, ChangesAreStoredAsNumbersAndSaved) {
  EXPECT_EQ(run(Words{"On"}), updated_lines("True", "10.00", "2.00"));
  EXPECT_EQ(block().dump(),
            R"({"auto_charge":true,"charge_amount":10.0,"trigger_balance":2.0,"charge_cooldown":3600})");
  EXPECT_EQ(run(Words{"off", "20", "5"}), updated_lines("False", "20.00", "5.00"));
  // 12.345 is displayed as 12.35, while the stored value keeps every digit typed.
  EXPECT_EQ(run(Words{"on", "12.345", "2.5"}), updated_lines("True", "12.35", "2.50"));
  EXPECT_EQ(block()["charge_amount"], 12.345) << "stored as parsed, not rounded";
  EXPECT_EQ(run(Words{"on", "5", "1"}), updated_lines("True", "5.00", "1.00")) << "both minimums are accepted";
  // "1_000" is read as 1000, and " 3 " is trimmed before it is parsed.
  EXPECT_EQ(run(Words{"OFF", "1_000", " 3 "}), updated_lines("False", "1000.00", "3.00"));

  std::ifstream in(settings_file());
  const Json saved = Json::parse(in);
  EXPECT_EQ(saved["balance"]["charge_amount"], 1000.0);
  EXPECT_EQ(saved["balance"]["auto_charge"], false);
  EXPECT_EQ(saved["login"]["token"], "keep-me") << "the sign-in is kept";
  // The saved file's permissions are exactly owner read and write.
  EXPECT_EQ(std::filesystem::status(settings_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The charge amount is checked in full before the trigger is parsed. So "ten" with "xyz" reports
// only the charge, and "1" with "xyz" fails the $5.00 minimum. Echoed sub-commands are lowercased,
// so 'FOO' shows as 'foo'. Exactly zero or two numbers are accepted.
TEST_F(AutoCharge, RefusalsChangeNothing) {
  const std::string together =
      std::string("red|\nError: Charge amount and trigger balance must be provided together or not at all. ") +
      kUsage;
  struct Case {
    Words words;
    std::vector<std::string> printed;
  } const kCases[] = {
      {{"foo"}, {"red|\nError: unknown sub-command 'foo'.", std::string("white|") + kUsage}},
      {{"FOO", "1", "2"}, {"red|\nError: unknown sub-command 'foo'.", std::string("white|") + kUsage}},
      {{"on", "10"}, {together}},
      {{"on", "10", "5", "2"}, {together}},
      {{"on", "ten", "5"}, {std::string("red|\nError: Invalid charge amount 'ten'. Must be a number. ") + kUsage}},
      {{"on", "$10", "5"}, {std::string("red|\nError: Invalid charge amount '$10'. Must be a number. ") + kUsage}},
      {{"on", "ten", "xyz"}, {std::string("red|\nError: Invalid charge amount 'ten'. Must be a number. ") + kUsage}},
      {{"on", "nan", "5"}, {std::string("red|\nError: Invalid charge amount 'nan'. Must be a number. ") + kUsage}},
      {{"on", "inf", "5"}, {std::string("red|\nError: Invalid charge amount 'inf'. Must be a number. ") + kUsage}},
      {{"on", "1", "xyz"}, {"red|\nError: Charge amount must be at least $5.00."}},
      {{"on", "10", "xyz"},
       {std::string("red|\nError: Invalid trigger balance 'xyz'. Must be a number. ") + kUsage}},
      {{"on", "10", "NaN"},
       {std::string("red|\nError: Invalid trigger balance 'NaN'. Must be a number. ") + kUsage}},
      {{"on", "10", "0.99"}, {"red|\nError: Trigger balance must be at least $1.00."}},
  };
  // Every refusal must leave the settings byte for byte as they were.
  const std::string before = get_state().user_settings.dump();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    EXPECT_EQ(run(c.words), c.printed);
    EXPECT_EQ(get_state().user_settings.dump(), before);
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(AutoCharge, MissingOrOddStoredValues) {
  block().erase("auto_charge");
  block().erase("charge_amount");
  block()["trigger_balance"] = "not a number";
  EXPECT_EQ(run(Words{}), status_lines("False", "20.00", "5.00")) << "absent or unusable: the defaults";
  EXPECT_EQ(run(Words{"on"}), updated_lines("True", "20.00", "5.00"));
  EXPECT_EQ(block()["charge_amount"], 20.0);

  const char* config_error = "red|\nError: Application configuration not loaded correctly.";
  // Settings without a balance object, whether empty, holding only login or holding a number,
  // refuse every form and change nothing.
  for (Json settings : {Json::object(), Json{{"login", Json::object()}}, Json{{"balance", 5}}}) {
    get_state().user_settings = settings;
    for (const auto& words : {Words{}, Words{"status"}, Words{"on", "10", "5"}})
      EXPECT_EQ(run(words), std::vector<std::string>{config_error});
    EXPECT_EQ(get_state().user_settings, settings);
  }
}

// A regular file is put where the home folder was, so the settings file cannot be written. The
// confirmation is still printed and the change stays in memory.
TEST_F(AutoCharge, AFailedSaveStillConfirmsAndKeepsTheChangeForTheRun) {
  std::filesystem::remove_all(home_);
  std::ofstream(home_.string()) << "a file where the home folder should be";
  EXPECT_EQ(run(Words{"off", "20", "5"}), updated_lines("False", "20.00", "5.00"));
  EXPECT_EQ(block()["auto_charge"], false);
  // Removes the file here, so TearDown's remove_all has nothing left to remove.
  std::filesystem::remove(home_);
}

}  // namespace
}  // namespace zemble::billing_test
