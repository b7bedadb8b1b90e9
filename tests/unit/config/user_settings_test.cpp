/*
 * Tests the user settings file .zemble.json in the fixture's temporary HOME through loading,
 * completion against DEFAULT_USER_SETTINGS and saving. start_up runs these three in the order the
 * application uses at start, so each test sees what a start leaves on disk and on screen. The
 * cases cover the first start, blank, null and non-object content, and broken JSON or non-UTF-8
 * bytes, which are copied to a .bak file before the defaults overwrite them. They also cover
 * merging the user's keys and a save that fails. Both the printed lines and the log file are
 * checked, including that a login token never reaches the log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "session_fixture.hpp"
#include "zemble/config/config_defaults.hpp"
#include "zemble/config/config_store.hpp"

namespace zemble::config {
namespace {

using zemble::testing::SessionFixture;
namespace fs = std::filesystem;

class UserSettings : public SessionFixture {
 protected:
  // The path is built from home_, which SetUp also exported as HOME, so the code under test and
  // the test look at the same file.
  fs::path file() const { return home_ / ".zemble.json"; }
  // What start-up does: load, complete, save.
  Json start_up() {
    Json s = ensure_default_user_settings(load_user_settings());
    save_user_settings(s);
    return s;
  }
};

TEST_F(UserSettings, FirstStartWritesTheDefaultsOwnerOnly) {
  // With no file yet, load gives nullopt, and completion then produces exactly the defaults, which
  // are saved.
  EXPECT_FALSE(load_user_settings().has_value());
  const Json s = start_up();
  EXPECT_EQ(s, DEFAULT_USER_SETTINGS);
  EXPECT_EQ(Json::parse(slurp(file())), DEFAULT_USER_SETTINGS);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the permission bits are compared: 0600 is read and write for the owner and nothing for
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(printed().empty());
  // These lines pin the shape of the defaults: four keys under balance, and automatic login
  // switched on.
  EXPECT_EQ(DEFAULT_USER_SETTINGS["balance"].size(), 4u);
  EXPECT_TRUE(DEFAULT_USER_SETTINGS["login"]["auto"].get<bool>());
}

TEST_F(UserSettings, BlankNullAndNonRecordValues) {
  // Whitespace-only content and a literal null both count as no settings; an array does load, but
  // completion discards it and returns plain defaults.
  spit(file(), " \n\t ");
  EXPECT_FALSE(load_user_settings().has_value());
  spit(file(), "null");
  EXPECT_FALSE(load_user_settings().has_value());
  spit(file(), "[1, 2]");
  const auto arr = load_user_settings();
  ASSERT_TRUE(arr.has_value());
  EXPECT_TRUE(arr->is_array());
  EXPECT_EQ(ensure_default_user_settings(arr), DEFAULT_USER_SETTINGS);
  EXPECT_TRUE(printed().empty());
}

TEST_F(UserSettings, InvalidJsonIsKeptAsideBeforeDefaultsReplaceIt) {
  const std::string broken = R"({"login": {"token": "secret-token-123", "auto": true)";
  spit(file(), broken);
  const Json s = start_up();
  EXPECT_EQ(s, DEFAULT_USER_SETTINGS);
  const auto out = printed();
  // Exactly two lines are printed, the red error and then the yellow note naming the .bak path,
  // and each text begins with a newline.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "red|\nError loading .zemble.json: Invalid JSON format.");
  EXPECT_EQ(out[1], "yellow|\nThe unreadable settings were kept in " + file().string() + ".bak.");
  EXPECT_EQ(slurp(fs::path(file().string() + ".bak")), broken);
  // A second failing start finds the same copy and adds none.
  spit(file(), broken);
  load_user_settings();
  EXPECT_FALSE(fs::exists(file().string() + ".bak.1"));
  // The broken content held a login token, yet nothing logged across both loads may contain it.
  EXPECT_EQ(log_text().find("secret-token-123"), std::string::npos);
}

TEST_F(UserSettings, BytesThatAreNotUtf8AreKeptAsideLikeBadJson) {
  const std::string bytes = "{\"login\": {\"token\": \"tok\xff\xfe\"}}";
  spit(file(), bytes);
  Json s;
  // Invalid UTF-8 must be reported rather than thrown; ASSERT_NO_THROW ends the test if start_up
  // lets an exception escape.
  ASSERT_NO_THROW(s = start_up());
  EXPECT_EQ(s, DEFAULT_USER_SETTINGS);
  const auto out = printed();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "red|\nError loading .zemble.json: not valid UTF-8.");
  EXPECT_EQ(out[1], "yellow|\nThe unreadable settings were kept in " + file().string() + ".bak.");
  EXPECT_EQ(slurp(fs::path(file().string() + ".bak")), bytes);
  // After the .bak copy is made, the save inside start_up overwrites the file with the defaults.
  EXPECT_EQ(Json::parse(slurp(file())), DEFAULT_USER_SETTINGS);
}

TEST_F(UserSettings, CompletionKeepsUserKeysAndAddsMissingOnes) {
  // The user's logging flag and token survive, the missing login.auto and the whole balance object
  // come from the defaults, and the saved file equals the completed record.
  spit(file(), R"({"logging": true, "login": {"token": "t"}})");
  const Json s = start_up();
  EXPECT_TRUE(s["logging"].get<bool>());
  EXPECT_EQ(s["login"]["token"], "t");
  EXPECT_TRUE(s["login"]["auto"].get<bool>());
  EXPECT_EQ(s["balance"], DEFAULT_USER_SETTINGS["balance"]);
  EXPECT_EQ(Json::parse(slurp(file())), s);

  // Editing a completed record must leave DEFAULT_USER_SETTINGS unchanged, so completion hands
  // back its own copy of the defaults.
  Json edited = ensure_default_user_settings(std::nullopt);
  edited["balance"]["auto_charge"] = false;
  EXPECT_TRUE(DEFAULT_USER_SETTINGS["balance"]["auto_charge"].get<bool>());
}

TEST_F(UserSettings, FailedSaveIsOnlyLoggedAndNeverShowsTheToken) {
  ::setenv("HOME", (base_ / "no-such-home").c_str(), 1);
  // HOME now names a folder that does not exist, so writing .zemble.json fails; the failure is
  // only logged, nothing is printed, and the token placed in the record must not appear in the
  // log. TearDown restores HOME.
  Json s = DEFAULT_USER_SETTINGS;
  s["login"]["token"] = "secret-token-456";
  save_user_settings(s);
  EXPECT_TRUE(printed().empty());
  const std::string log = log_text();
  EXPECT_NE(log.find("Unable to save user settings:\n"), std::string::npos);
  EXPECT_EQ(log.find("secret-token-456"), std::string::npos);
}

}  // namespace
}  // namespace zemble::config
