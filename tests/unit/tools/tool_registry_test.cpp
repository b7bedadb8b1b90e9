// The tool registry: schemas and status texts as the model sees them, the vendor shapes, the shell
// result texts, and the table from tool names to functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <set>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/ai/tools/tools.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/support/task.hpp"

namespace zemble::testing {
namespace {

using namespace zemble::ai::tools;

// Checks that the schemas and the action map follow one fixed order of thirteen tools. Each
// schema's keys must appear in exactly the listed order, and "strict" (always true) is left out
// only for the four tools named below. Every parameters object must close off additional
// properties.
TEST(ToolSchemas, OrderStrictnessAndShape) {
  const Json& schemas = TOOL_SCHEMAS();
  const std::vector<std::string> names = {"lookup_file_summaries",
                                          "view_file",
                                          "save_file",
                                          "remove_file",
                                          "pattern_replace",
                                          "patch_file",
                                          "run_safe_command",
                                          "run_any_command",
                                          "fetch_page",
                                          "search_web",
                                          "list_folder",
                                          "log_dev_time",
                                          "start_goal"};
  // This is ASSERT and not EXPECT because the loop below indexes schemas[i] using the names list.
  ASSERT_EQ(schemas.size(), names.size());
  const std::set<std::string> without_strict = {"view_file", "patch_file", "fetch_page",
                                                "list_folder"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Json& s = schemas[i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(s["name"], names[i]);
    std::vector<std::string> keys;
    // The keys are collected in iteration order and compared as a sequence, so key order is part
    // of what is checked.
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    std::vector<std::string> expected_keys = {"name", "description", "parameters"};
    if (!without_strict.count(names[i])) expected_keys.push_back("strict");
    EXPECT_EQ(keys, expected_keys);
    if (s.contains("strict")) {
      EXPECT_EQ(s["strict"], true);
    }
    std::vector<std::string> pkeys;
    for (const auto& [k, v] : s["parameters"].items()) pkeys.push_back(k);
    EXPECT_EQ(pkeys,
              (std::vector<std::string>{"type", "properties", "required", "additionalProperties"}));
    EXPECT_EQ(s["parameters"]["additionalProperties"], false);
    // The action map is indexed in step with the schemas, so its entry i must carry the same tool
    // name.
    EXPECT_EQ(TOOL_ACTION_MAP()[i].first, names[i]);
  }
  EXPECT_EQ(TOOL_ACTION_MAP().size(), names.size());
}

TEST(ToolSchemas, TextsByteForByte) {
  // Serialised texts are compared byte for byte, so any change to wording, key order or separators
  // fails here.
  EXPECT_EQ(
      py::dumps_compact(TOOL_SCHEMAS()[1]),
      R"({"name":"view_file","description":"Retrieves the contents of a file.","parameters":{"type":"object",)"
      R"("properties":{"filepath":{"type":"string","description":"Relative path of the file to read."},)"
      R"("start_line":{"type":"integer","description":"1-based starting line number for reading; defaults to 1."},)"
      R"("end_line":{"type":"integer","description":"1-based ending line number (inclusive); defaults to 2000. )"
      R"(If this exceeds the file's total lines, it reads to the end."}},"required":["filepath"],)"
      R"("additionalProperties":false}})");
  EXPECT_EQ(
      py::dumps_compact(TOOL_SCHEMAS()[0]["parameters"]["properties"]),
      R"({"filepaths":{"type":"array","items":{"type":"string"},"description":"List of relative file paths )"
      R"(for which to retrieve summaries."}})");
  EXPECT_NE(TOOL_SCHEMAS()[0]["description"].get<std::string>().find(
                "Each summary will also inclu de details"),
            std::string::npos);
  EXPECT_EQ(TOOL_SCHEMAS()[6]["description"],
            "Executes a shell command and returns its output. Environment: OS=" + ENV_OS() +
                ", shell=" + ENV_SHELL() +
                ". Not all commands are allowed, you will be informed if you attempt to execute a "
                "disallowed command.");
  EXPECT_EQ(TOOL_SCHEMAS()[7]["description"],
            "Executes any shell command and returns its output. Environment: OS=" + ENV_OS() +
                ", shell=" + ENV_SHELL() +
                ". Some commands may require user permission which could could be denied.");
  EXPECT_FALSE(ENV_OS().empty());
  // Index 11 is log_dev_time and index 8 is fetch_page, following the order fixed in the first
  // test.
  EXPECT_EQ(TOOL_SCHEMAS()[11]["parameters"]["required"], Json::array({"dev_time"}));
  EXPECT_EQ(TOOL_SCHEMAS()[11]["parameters"]["properties"]["dev_time"]["type"], "number");
  EXPECT_EQ(TOOL_SCHEMAS()[8]["parameters"]["properties"]["raw"]["type"], "boolean");

  // These are the status templates, with placeholders such as {file} left unfilled. std::nullopt
  // means the tool has no status text; final_answer has none even though it has no schema.
  const std::pair<const char*, std::optional<std::string>> actions[] = {
      {"lookup_file_summaries", "scanning codebase index"},
      {"view_file", "reading {file}"},
      {"save_file", "writing {file}"},
      {"remove_file", "deleting {file}"},
      {"pattern_replace", "editing {file}"},
      {"patch_file", "editing {file}"},
      {"run_safe_command", "executing `{cmd}`"},
      {"run_any_command", "executing `{cmd}`"},
      {"fetch_page", "fetching {url}"},
      {"search_web", "googling \"{query}\""},
      {"list_folder", "listing {folder}"},
      {"log_dev_time", std::nullopt},
      {"start_goal", std::nullopt},
      {"final_answer", std::nullopt}};
  for (const auto& [name, text] : actions) EXPECT_EQ(tool_action(name), text) << name;
}

// Checks the counts of the shell policy lists and their first and last entries. Every pattern must
// compile under PCRE2 with the UTF, UCP and caseless flags.
TEST(ToolSchemas, ShellPolicyDataCompilesWhole) {
  EXPECT_EQ(SHELL_TIMEOUT, 300);
  EXPECT_EQ(ALLOWED_SHELL_COMMANDS().size(), 64u);
  EXPECT_EQ(ALLOWED_SHELL_COMMANDS().front(), "grep");
  EXPECT_EQ(ALLOWED_SHELL_COMMANDS().back(), "time");
  ASSERT_EQ(ALLOWED_SHELL_PATTERNS().size(), 120u);
  EXPECT_EQ(
      ALLOWED_SHELL_PATTERNS()[0],
      R"(^\s*(?:python(?:\d+(?:\.\d+)*)?|py)(?:\.exe)?\s+-m\s+py_compile(?:\s+(?![-@])[A-Za-z0-9_./\\:,-]+\.py)+$)");
  EXPECT_EQ(
      std::string(SAFE_GLOBALS),
      R"((?:(?:(?-i:-C\s+\S+)|--no-pager|--paginate|--verbose|--progress|--git-dir=\S+|--work-tree=\S+|-(?:p|v|q))\s*)*)");
  for (const auto& p : ALLOWED_SHELL_PATTERNS()) {
    SCOPED_TRACE(p);
    // A brace of any kind is rejected, so no pattern may use counted quantifiers such as {2} or
    // keep brace-delimited text.
    EXPECT_EQ(p.find('{'), std::string::npos);
    int err = 0;
    PCRE2_SIZE off = 0;
    // err and off receive the error code and offset, but only whether a code object came back is
    // checked.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &err, &off, nullptr);
    EXPECT_NE(code, nullptr);
    pcre2_code_free(code);
  }
}

// openai_shim turns each schema into one flat object with "type":"function" placed first.
// generic_shim wraps each schema as {"type":"function","function":schema}. Empty input gives an
// empty array for both.
TEST(VendorShapes, CopiesInBothShapes) {
  const Json& schemas = TOOL_SCHEMAS();
  EXPECT_EQ(openai_shim(Json::array()), Json::array());
  EXPECT_EQ(generic_shim(Json::array()), Json::array());

  Json flat = openai_shim(schemas);
  ASSERT_EQ(flat.size(), 13u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : flat[3].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"type", "name", "description", "parameters", "strict"}));
  EXPECT_EQ(flat[3]["type"], "function");
  // view_file has no "strict" key, and the shim does not add one.
  EXPECT_FALSE(flat[1].contains("strict"));
  // Editing the flattened copy must leave the source schemas untouched, which shows that the shim
  // copies.
  flat[3]["parameters"].erase("additionalProperties");
  EXPECT_TRUE(schemas[3]["parameters"].contains("additionalProperties"));

  const Json nested = generic_shim(schemas);
  EXPECT_EQ(nested[3], (Json{{"type", "function"}, {"function", schemas[3]}}));
  EXPECT_EQ(GENERIC_TOOL_SCHEMAS(), nested);

  // An entry that already has a type keeps it, moved to the front. A null entry raises
  // invalid_argument.
  const Json own_type = Json::array({Json{{"name", "x"}, {"type", "custom"}}});
  EXPECT_EQ(py::dumps_compact(openai_shim(own_type)), R"([{"type":"custom","name":"x"}])");
  EXPECT_THROW(openai_shim(Json::array({nullptr})), std::invalid_argument);
}

// shell_error gives two-space-indented JSON with an empty stdout, returncode null, error true and
// no timed_out key.
TEST(ShellResults, JsonTextLayout) {
  EXPECT_EQ(shell_error("ls x", "Empty command received."),
            "{\n  \"command\": \"ls x\",\n  \"stdout\": \"\",\n  \"stderr\": \"Empty command "
            "received.\",\n"
            "  \"returncode\": null,\n  \"error\": true\n}");
  EXPECT_EQ(shell_error("", "m").find("timed_out"), std::string::npos);
  Json result = Json::object();
  result["command"] = "echo";
  result["stdout"] = "a\nb \xc3\xa9 \xf0\x9f\x98\x80";
  result["stderr"] = "";
  result["returncode"] = -9;
  result["error"] = nullptr;
  result["timed_out"] = true;
  EXPECT_EQ(process_shell_output(result),
            "{\n  \"command\": \"echo\",\n  \"stdout\": \"a\\nb \\u00e9 \\ud83d\\ude00\",\n  "
            "\"stderr\": \"\",\n"
            "  \"returncode\": -9,\n  \"error\": null,\n  \"timed_out\": true\n}");
  Json big = Json::object();
  big["stdout"] = std::string(1'000'000, 'x');
  // Worked size: the text before the payload is {, newline, two spaces, "stdout", a colon, a space
  // and an opening quote, which is 15 characters. The closing quote, newline and } add 3 more.
  // That gives 18 characters beyond the million, so large output is not truncated.
  EXPECT_EQ(process_shell_output(big).size(), 1'000'000u + 18u);
}

using ToolTable = ToolProject;

// The mapping has 14 entries. It starts with final_answer and puts start_goal before log_dev_time,
// which differs from the schema order. run_sync maps object keys to parameters. Binding failures
// come back as TypeError-style message strings rather than exceptions.
TEST_F(ToolTable, NamesAndArgumentBinding) {
  std::vector<std::string> names;
  for (const auto& t : TOOL_MAPPING()) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"final_answer", "lookup_file_summaries", "view_file",
                                             "save_file", "remove_file", "pattern_replace",
                                             "patch_file", "run_safe_command",
                                             "run_any_command", "fetch_page", "search_web",
                                             "list_folder", "start_goal",
                                             "log_dev_time"}));
  // list_folder is asynchronous while view_file is synchronous; find_tool returns null for an
  // unknown name.
  EXPECT_TRUE(find_tool("list_folder")->is_async());
  EXPECT_FALSE(find_tool("view_file")->is_async());
  EXPECT_EQ(find_tool("no_such_tool"), nullptr);

  write("a.txt", "one\ntwo\n");
  const Tool& view = *find_tool("view_file");
  EXPECT_EQ(view.run_sync(Json{{"filepath", "a.txt"}, {"start_line", 2}}), "two\n");
  // A float such as 2.0 is accepted where an integer is expected.
  EXPECT_EQ(view.run_sync(Json{{"filepath", "a.txt"}, {"start_line", 2.0}, {"end_line", 2}}),
            "two\n");
  EXPECT_EQ(view.run_sync(Json::object()),
            "view_file() missing 1 required positional argument: 'filepath'");
  EXPECT_EQ(view.run_sync(Json{{"filepath", "a.txt"}, {"line", 1}}),
            "view_file() got an unexpected keyword argument 'line'");
  EXPECT_EQ(view.run_sync(Json{{"filepath", 3}}),
            "view_file() argument 'filepath' must be str, not int");
  // A value of the wrong type passes binding, so the tool itself reports it, with its own error
  // prefix.
  EXPECT_EQ(view.run_sync(Json{{"filepath", "a.txt"}, {"start_line", "x"}}),
            "Error getting file contents: 'start_line' must be an integer, not str");
  EXPECT_EQ(view.run_sync(Json::array()),
            "view_file() argument after ** must be a mapping, not list");
  EXPECT_EQ(find_tool("final_answer")->run_sync(Json::object()), "{}");

  // invoke_tool runs both synchronous and asynchronous tools, and run_until_complete drives it to
  // its result.
  EXPECT_EQ(run_until_complete(invoke_tool(*find_tool("view_file"), Json{{"filepath", "a.txt"}})),
            "one\ntwo\n");
  EXPECT_EQ(run_until_complete(invoke_tool(*find_tool("list_folder"), Json{{"folder_path", "."}})),
            "Listing of ./: \n- a.txt");
  // Asynchronous tools report a missing required argument in the same form as synchronous ones.
  EXPECT_EQ(run_until_complete(invoke_tool(*find_tool("list_folder"), Json{{"start", 1}})),
            "list_folder() missing 1 required positional argument: 'folder_path'");
  // For list_folder, a bad type is reported with the plain "Error: " prefix, not view_file's
  // prefix.
  EXPECT_EQ(run_until_complete(
                invoke_tool(*find_tool("list_folder"), Json{{"folder_path", "."}, {"end", "9"}})),
            "Error: 'end' must be an integer, not str");
}

}  // namespace
}  // namespace zemble::testing
