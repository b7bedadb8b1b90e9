/*
 * Tests loading, saving and creating the project's .zemblerc. load_project_config stores the
 * merged record in the project state and returns a reference to it. It fills missing keys, nested
 * ones too, from DEFAULT_PROJECT_CONFIG, keeps unknown keys, and loads the ignore files it names
 * into the state's patterns. A file that cannot be read or parsed falls back to the defaults with
 * a red message, after a copy is kept under a .bak name. save_project_config writes two-space
 * indented JSON and returns false on failure. create_config_defaults writes the defaults only when
 * nothing is at the path.
 */
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "zemble/config/config_defaults.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/config/create_config_defaults.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::config {
namespace {

using zemble::testing::SessionFixture;
namespace fs = std::filesystem;

// The exact text dumps must produce at indent 2, with no trailing newline.
constexpr const char* kDefaultRc =
    "{\n"
    "  \"linting\": {\n"
    "    \"enabled\": false,\n"
    "    \"check\": \"\",\n"
    "    \"fix\": \"\"\n"
    "  },\n"
    "  \"testing\": {\n"
    "    \"enabled\": false,\n"
    "    \"command\": \"\"\n"
    "  },\n"
    "  \"building\": {\n"
    "    \"enabled\": false,\n"
    "    \"command\": \"\"\n"
    "  },\n"
    "  \"auto_commit\": false,\n"
    "  \"dev_rate\": null,\n"
    "  \"ignore_files\": [\n"
    "    \".zembleignore\",\n"
    "    \".gitignore\"\n"
    "  ]\n"
    "}";

class ProjectConfig : public SessionFixture {
 protected:
  fs::path rc() const { return root_ / ".zemblerc"; }
};

TEST_F(ProjectConfig, DefaultFileIsTwentyOneLinesOf303Characters) {
  const std::string text = py::dumps(DEFAULT_PROJECT_CONFIG, 2);
  EXPECT_EQ(text, kDefaultRc);
  EXPECT_EQ(text.size(), 303u);
  EXPECT_EQ(py::splitlines(text).size(), 21u);
}

TEST_F(ProjectConfig, MissingOrBlankFileGivesDefaultsSilently) {
  // The three cases are no file, an empty file and whitespace only; none prints anything, and a
  // missing file is not created.
  for (const char* content : {static_cast<const char*>(nullptr), "", "  \n\t\n"}) {
    SCOPED_TRACE(content ? content : "(no file)");
    if (content) spit(rc(), content);
    Json& cfg = load_project_config();
    EXPECT_EQ(cfg, DEFAULT_PROJECT_CONFIG);
    // The returned reference is the very record held in the project state, not a copy.
    EXPECT_EQ(&cfg, &*get_project_state().project_config);
    EXPECT_TRUE(printed().empty());
    EXPECT_EQ(fs::exists(rc()), content != nullptr);
  }
  // None of these cases logs anything about the project config.
  EXPECT_EQ(log_text().find("project config"), std::string::npos);
}

TEST_F(ProjectConfig, PartialFileIsCompletedAndUnknownKeysSurviveASave) {
  spit(rc(), R"({"auto_commit": true, "custom": {"x": 1}, "linting": {"enabled": true}})");
  Json& cfg = load_project_config();
  EXPECT_TRUE(cfg["auto_commit"].get<bool>());
  EXPECT_EQ(cfg["testing"], DEFAULT_PROJECT_CONFIG["testing"]);
  EXPECT_EQ(cfg["ignore_files"], DEFAULT_PROJECT_CONFIG["ignore_files"]);
  // Nested keys the file lacks are filled in too.
  EXPECT_TRUE(cfg["linting"]["enabled"].get<bool>());
  EXPECT_EQ(cfg["linting"]["check"], "");

  // The returned record is the session's: a change shows there before any save.
  cfg["dev_rate"] = 85.5;
  EXPECT_EQ((*get_project_state().project_config)["dev_rate"], 85.5);
  // A successful save returns true, and reloading keeps the unknown key custom along with the new
  // dev_rate.
  ASSERT_TRUE(save_project_config(cfg));
  const Json again = load_project_config();
  EXPECT_EQ(again["custom"]["x"], 1);
  EXPECT_EQ(again["dev_rate"], 85.5);
}

TEST_F(ProjectConfig, MalformedFilesFallBackWithExactMessages) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // after the quoted path
    std::string prefix;   // before it
    std::string log;
  };
  // The printed messages quote the path in backticks.
  const std::string q = "`" + rc().string() + "`";
  const Case kCases[] = {
      {"array", "[1, 2]", " is malformed, using default settings.", "",
       "must contain a JSON object (dictionary), but found array."},
      {"string", "\"text\"", " is malformed, using default settings.", "", "but found string."},
      {"number", "42", " is malformed, using default settings.", "", "but found number."},
      {"null", "null", " is malformed, using default settings.", "", "but found null."},
      {"cut short", "{\"linting\": {", ", using default settings.", "Error parsing ",
       "Error parsing project config file " + rc().string() + ": "},
      {"not utf-8", "{\"a\": \"\xFF\"}", ", using default settings.", "Error reading ",
       "Error reading project config file " + rc().string() + ": "},
  };
  // Counts backups made so far, giving the names ".bak", ".bak.1", ".bak.2" and so on: kept 0
  // gives ".bak" and kept 1 gives ".bak.1".
  int kept = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    spit(rc(), c.content);
    EXPECT_EQ(load_project_config(), DEFAULT_PROJECT_CONFIG);
    // The unreadable file is kept aside before a later save can replace it with the defaults.
    const std::string bak = rc().string() + (kept == 0 ? ".bak" : ".bak." + std::to_string(kept));
    ++kept;
    // Valid JSON that is not an object is reported as malformed. Parse and decoding errors put
    // "Error parsing" or "Error reading" before the path. Each case also prints a yellow note
    // naming its backup.
    EXPECT_EQ(printed(), (std::vector<std::string>{"red|" + c.prefix + q + c.message,
                                                   "yellow|\nThe unreadable settings were kept in " + bak + "."}));
    EXPECT_EQ(slurp(bak), c.content);
    EXPECT_NE(log_text().find(c.log), std::string::npos);
  }
  // Loading the same unreadable file again keeps no second copy.
  load_project_config();
  // Only the red message is printed this time, without the yellow backup note.
  EXPECT_EQ(printed().size(), 1u);
  EXPECT_FALSE(fs::exists(rc().string() + ".bak." + std::to_string(kept)));
}

TEST_F(ProjectConfig, DirectoryInPlaceOfTheFileIsAReadError) {
  fs::create_directory(rc());
  // A directory at the .zemblerc path counts as a read error and yields the defaults.
  EXPECT_EQ(load_project_config(), DEFAULT_PROJECT_CONFIG);
  EXPECT_EQ(printed(), std::vector<std::string>{"red|Error reading `" + rc().string() +
                                                "`, using default settings."});
}

TEST_F(ProjectConfig, SaveWritesPythonLayoutWithEscapes) {
  Json cfg = DEFAULT_PROJECT_CONFIG;
  cfg["building"]["command"] = "make caf\xC3\xA9";
  cfg["empty"] = Json::object();
  ASSERT_TRUE(save_project_config(cfg));
  const std::string text = slurp(rc());
  EXPECT_NE(text.find("\"command\": \"make caf\\u00e9\""), std::string::npos);
  EXPECT_NE(text.find("\"empty\": {}"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load_project_config(), cfg);
}

TEST_F(ProjectConfig, FailedSaveKeepsSessionRecordAndWarns) {
  load_project_config();
  get_project_state().project_root = base_ / "gone";
  Json changed = DEFAULT_PROJECT_CONFIG;
  changed["auto_commit"] = true;
  // With the root gone the save fails and returns false. The session record keeps its old value, a
  // yellow warning is printed, and the path is logged.
  EXPECT_FALSE(save_project_config(changed));
  EXPECT_EQ(*get_project_state().project_config, DEFAULT_PROJECT_CONFIG);
  EXPECT_EQ(printed(), std::vector<std::string>{"yellow|\nFailed to save project configuration."});
  EXPECT_NE(log_text().find("Error saving project config file " +
                            (base_ / "gone" / ".zemblerc").string()),
            std::string::npos);
}

TEST_F(ProjectConfig, BadIgnoreListLeavesEmptyPatternsAndWarns) {
  spit(root_ / ".zembleignore", "a\n");
  // The number entry makes loading the ignore files fail. The error is logged and the patterns are
  // left empty, while the config itself still loads without printing.
  spit(rc(), R"({"ignore_files": [".zembleignore", 7]})");
  load_project_config();
  EXPECT_TRUE(get_project_state().ignore.empty());
  EXPECT_NE(log_text().find("Error loading ignore files via load_ignore_files: "),
            std::string::npos);
  EXPECT_TRUE(printed().empty());

  spit(rc(), R"({"ignore_files": [".zembleignore", "missing"]})");
  load_project_config();
  // A missing file among the entries is only skipped, so the patterns from .zembleignore are kept.
  EXPECT_EQ(get_project_state().ignore, std::vector<std::string>{"a"});
}

TEST_F(ProjectConfig, CreateDefaultsWritesOnceAndNeverOverwrites) {
  create_config_defaults();
  // The first call writes kDefaultRc and prints a green note; loading it back gives the defaults.
  EXPECT_EQ(slurp(rc()), kDefaultRc);
  EXPECT_EQ(printed(), std::vector<std::string>{"green|\nCreated " + rc().string()});
  EXPECT_EQ(load_project_config(), DEFAULT_PROJECT_CONFIG);

  spit(rc(), "not json at all");
  // An existing file is left as it is, unparseable or not, and nothing is printed.
  create_config_defaults();
  EXPECT_EQ(slurp(rc()), "not json at all");
  EXPECT_TRUE(printed().empty());

  fs::remove(rc());
  fs::create_directory(rc());
  // Even a directory at the path counts as existing and is left alone.
  create_config_defaults();
  EXPECT_TRUE(fs::is_directory(rc()));
  EXPECT_TRUE(printed().empty());
}

TEST_F(ProjectConfig, CreateDefaultsDoesNotFollowADanglingLink) {
  const fs::path target = base_ / "elsewhere.json";
  fs::create_symlink(target, rc());
  // A dangling link counts as present, so nothing is written through it to the target.
  create_config_defaults();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(printed().empty());
}

TEST_F(ProjectConfig, CreateDefaultsInAMissingRootOnlyWarns) {
  get_project_state().project_root = base_ / "gone";
  // With the root missing the failure is only logged, never printed.
  create_config_defaults();
  EXPECT_TRUE(printed().empty());
  EXPECT_NE(log_text().find("Failed to create " + (base_ / "gone" / ".zemblerc").string() + ": "),
            std::string::npos);
}

}  // namespace
}  // namespace zemble::config
