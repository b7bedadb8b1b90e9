/*
 * Builds the static tables the chat tools rely on, each once and on first use. These are the
 * detected OS and shell pair, the JSON function schemas for every tool, the progress text per
 * tool, the plain allowed command names and the regex list for allowed commands. schema()
 * assembles each tool's parameters object from ordered Prop records. The command patterns are
 * written with {NAME} placeholders, and splice() replaces them with shared fragments such as
 * SAFE_PATH. Function-local statics give every table a single initialisation that later calls
 * reuse.
 */
#include "zemble/ai/tools/tool_specs.hpp"

#include <sys/utsname.h>

#include <map>

#include "zemble/utils.hpp"

namespace zemble::utils {

// uname's sysname names the kernel, e.g. "Linux" or "Darwin". If uname fails or gives an empty
// name, "Linux" is kept. Windows builds always report cmd.
std::pair<std::string, std::string> detect_environment() {
#if defined(_WIN32)
  return {"Windows", "cmd"};
#else
  std::string os = "Linux";
  struct utsname u {};
  if (uname(&u) == 0 && u.sysname[0] != '\0') os = u.sysname;
  // The shell runner runs every command through `sh -c`.
  return {os, "sh"};
#endif
}

}  // namespace zemble::utils

namespace zemble::ai::tools {

// Zero or more git global options, each followed by optional blanks. The (?-i:...) group keeps -C
// case-sensitive even under case-insensitive matching, so a lowercase -c never matches there. The
// -p, -v and -q flags stand alone.
const char* const SAFE_GLOBALS =
    R"re((?:(?:(?-i:-C\s+\S+)|--no-pager|--paginate|--verbose|--progress|--git-dir=\S+|--work-tree=\S+|-(?:p|v|q))\s*)*)re";
const char* const SAFE_PATH = R"re((?![-@])[A-Za-z0-9_./\\:,-]+)re";
// Matches python, python3, python3.11 or py, each optionally with .exe.
const char* const PYTHON_EXECUTABLE = R"re((?:python(?:\d+(?:\.\d+)*)?|py)(?:\.exe)?)re";

namespace {

// Detected once on first use; ENV_OS and ENV_SHELL both read this pair.
const std::pair<std::string, std::string>& environment() {
  static const std::pair<std::string, std::string> env = utils::detect_environment();
  return env;
}

// The JSON type and description are all a property records; defaults are stated only in
// description text, never as schema keywords.
Json property(const char* type, const char* description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

// An array whose items are always strings.
Json string_list_property(const char* description) {
  Json p = Json::object();
  p["type"] = "array";
  p["items"] = Json{{"type", "string"}};
  p["description"] = description;
  return p;
}

// A vector of Props keeps the order written; because Json is ordered_json, the properties appear
// in the schema in that same order.
struct Prop {
  const char* name;
  Json record;
};

Json schema(const char* name, const std::string& description, std::vector<Prop> props,
            std::vector<std::string> required, bool strict) {
  Json s = Json::object();
  s["name"] = name;
  s["description"] = description;
  Json params = Json::object();
  params["type"] = "object";
  Json properties = Json::object();
  for (auto& p : props) properties[p.name] = std::move(p.record);
  params["properties"] = std::move(properties);
  // The required names are stored as given; each should name one of the props for the schema to be
  // consistent.
  params["required"] = required;
  // Forbids arguments other than the listed properties.
  params["additionalProperties"] = false;
  s["parameters"] = std::move(params);
  // In this list, strict is passed as true exactly for the schemas whose every property is
  // required. view_file, patch_file, fetch_page and list_folder have optional properties and pass
  // false.
  if (strict) s["strict"] = true;
  return s;
}

Json build_schemas() {
  // The first TOOL_SCHEMAS call may trigger environment detection through these calls.
  const std::string& os = ENV_OS();
  const std::string& shell = ENV_SHELL();
  // The command argument text is shared by both shell tools.
  const char* kCommand = "The full shell command to execute as a single string (e.g., 'ls -l').";
  Json list = Json::array();
  list.push_back(schema(
      "lookup_file_summaries",
      "Retrieves file summaries for each relative filepath provided. The summary will contain a "
      "short "
      "description of the file's contents. If the file contains class or function definitions, the "
      "summary will include a list of those definitions with their names and brief descriptions. "
      "Each "
      "summary will also inclu de details about any imports or dependencies the file has.",
      {{"filepaths",
        string_list_property("List of relative file paths for which to retrieve summaries.")}},
      {"filepaths"}, true));
  // Only filepath is required; the line range defaults of 1 and 2000 live in the description and
  // are not enforced here.
  list.push_back(
      schema("view_file", "Retrieves the contents of a file.",
             {{"filepath", property("string", "Relative path of the file to read.")},
              {"start_line",
               property("integer", "1-based starting line number for reading; defaults to 1.")},
              {"end_line",
               property("integer",
                        "1-based ending line number (inclusive); defaults to 2000. If this exceeds "
                        "the file's total lines, it reads to the end.")}},
             {"filepath"}, false));
  list.push_back(
      schema("save_file",
             "Writes content to a file. Creates the file if it doesn't exist (including parent "
             "directories) and "
             "overwrites it if it does.",
             {{"filepath", property("string", "Relative path of the file to write to.")},
              {"contents", property("string", "The full content to write to the file.")}},
             {"filepath", "contents"}, true));
  list.push_back(schema("remove_file", "Deletes a file at the specified relative path.",
                        {{"filepath", property("string", "Relative path of the file to delete.")}},
                        {"filepath"}, true));
  list.push_back(schema(
      "pattern_replace",
      "Finds and replaces text in a file using a regular expression. All occurences of the regex "
      "pattern "
      "will be replaced. This tool modifies the file in place.",
      {{"filepath", property("string", "Relative path of the file to modify.")},
       {"regex_pattern", property("string", "The regular expression pattern to find.")},
       {"replace_string", property("string", "The string to replace the found pattern with.")}},
      {"filepath", "regex_pattern", "replace_string"}, true));
  // expected_replacements is optional, so this schema cannot be strict.
  list.push_back(schema(
      "patch_file",
      "Replaces an exact string in a file with a new string. For precision, the `old_string` must "
      "be a "
      "literal string that uniquely identifies the target text, including surrounding lines for "
      "context. "
      "By default, it expects exactly one match. Use `expected_replacements` to handle a specific "
      "number "
      "of multiple matches. Always use the view_file tool to examine the file's current content "
      "before "
      "attempting a text replacement.",
      {{"filepath", property("string", "Relative path of the file to modify.")},
       {"old_string",
        property(
            "string",
            "The exact literal text to replace, preferably unescaped. For single replacements "
            "(default), include at least 3 lines of context BEFORE and AFTER the target text, "
            "matching whitespace and indentation precisely. For multiple replacements, specify "
            "`expected_replacements` parameter. If this string is not the exact literal text (i.e. "
            "you escaped it) or does not match exactly, the tool will fail.")},
       {"new_string",
        property("string",
                 "The exact literal text to replace `old_string` with, preferably "
                 "unescaped. Provide the EXACT text. Ensure the resulting code is correct "
                 "and idiomatic.")},
       {"expected_replacements",
        property(
            "integer",
            "Optional. The exact number of occurrences to replace. Defaults to 1 if not specified. "
            "Use when you want to replace multiple occurrences.")}},
      {"filepath", "old_string", "new_string"}, false));
  // The detected OS and shell are embedded in the description, so the model writes commands for
  // the shell that will run them.
  list.push_back(
      schema("run_safe_command",
             "Executes a shell command and returns its output. Environment: OS=" + os +
                 ", shell=" + shell +
                 ". Not all commands are allowed, you will be informed if you attempt to "
                 "execute a disallowed command.",
             {{"command", property("string", kCommand)}}, {"command"}, true));
  // Unlike run_safe_command, this tool also requires a reason, a short note meant for the user.
  list.push_back(schema(
      "run_any_command",
      "Executes any shell command and returns its output. Environment: OS=" + os + ", shell=" +
          shell + ". Some commands may require user permission which could could be denied.",
      {{"command", property("string", kCommand)},
       {"reason",
        property("string",
                 "A short note (<150 chars) informing the user about why this command needs "
                 "to be executed.")}},
      {"command", "reason"}, true));
  // Of its four properties only url is required; the caps, timeout and defaults are described to
  // the model, not encoded in the schema.
  list.push_back(schema(
      "fetch_page",
      "Fetch a URL's content with robust text decoding, a 5 MB pre-conversion cap, optional "
      "HTML->Markdown conversion (when raw=false), in-process caching, and a 30s timeout. SSL "
      "verification is skipped to allow fetching from hosts with invalid certificates. Output "
      "always "
      "includes a metadata header followed by the content.",
      {{"url", property("string", "URL to fetch; if missing a scheme, https:// is assumed.")},
       {"raw",
        property("boolean",
                 "If true, return raw decoded text; if false, convert HTML to Markdown where "
                 "possible; default=false.")},
       {"start_index",
        property("integer", "Start index as Unicode codepoints (characters); default=0")},
       {"num_chars", property("integer",
                              "Maximum number of Unicode characters to include starting from "
                              "start_index; default=10000")}},
      {"url"}, false));
  list.push_back(schema("search_web",
                        "Performs a search web using Google Search. Returns a formatted string "
                        "containing the findings and "
                        "sources.",
                        {{"query", property("string", "The search query string.")}}, {"query"},
                        true));
  list.push_back(schema(
      "list_folder",
      "Lists the immediate contents of a specified directory together with short summaries of "
      "files and "
      "folders. It is particularly useful when you need to explore the project structure or find "
      "specific files.",
      {{"folder_path", property("string", "Relative path to the folder to list.")},
       {"start", property("integer", "1-based starting index for listing entries; defaults to 1.")},
       {"end", property("integer", "1-based ending index for listing entries; defaults to 500.")}},
      {"folder_path"}, false));
  list.push_back(
      schema("log_dev_time", "Informs the system of the estimated developer time in hours",
             {{"dev_time", property("number", "Numeric estimate in hours.")}}, {"dev_time"}, true));
  // Its single goal argument is the text that start_goal receives.
  list.push_back(
      schema("start_goal",
             "Initiates a new goal process and prepopulates the input box with a proposed goal in "
             "markdown "
             "format. This tool should be used when the user wants you to generate and start "
             "working on a new "
             "goal.",
             {{"goal", property("string", "The proposed goal text in markdown format.")}}, {"goal"},
             true));
  // The array order is the order in which the schemas were pushed.
  return list;
}

// Replaces every {NAME} of `pattern` with its fragment.
std::string splice(std::string pattern) {
  // Every *_SOURCE fragment is SAFE_PATH plus an extension, e.g. PYTHON_SOURCE matches
  // "tests/test_a.py" but not "-x.py".
  static const std::string source_prefix = SAFE_PATH;
  static const std::map<std::string, std::string> fragments = {
      {"SAFE_GLOBALS", SAFE_GLOBALS},
      {"SAFE_PATH", SAFE_PATH},
      {"PYTHON_EXECUTABLE", PYTHON_EXECUTABLE},
      {"PYTHON_SOURCE", source_prefix + R"(\.py)"},
      {"JAVASCRIPT_SOURCE", source_prefix + R"(\.(?:c?js|jsx|mjs))"},
      {"TYPESCRIPT_SOURCE", source_prefix + R"(\.tsx?)"},
      {"JAVA_SOURCE", source_prefix + R"(\.java)"},
      {"C_SOURCE", source_prefix + R"(\.(?:c|h|cc|cpp|cxx|hh|hpp))"},
      {"RUST_SOURCE", source_prefix + R"(\.rs)"},
      {"SWIFT_SOURCE", source_prefix + R"(\.swift)"},
      {"HASKELL_SOURCE", source_prefix + R"(\.(?:hs|lhs))"},
      {"PHP_SOURCE", source_prefix + R"(\.php)"},
      {"RUBY_SOURCE", source_prefix + R"(\.rb)"},
      {"PERL_SOURCE", source_prefix + R"(\.(?:pl|pm))"},
      {"LUA_SOURCE", source_prefix + R"(\.lua)"},
      {"SHELL_SOURCE", source_prefix + R"(\.(?:sh|bash|zsh))"},
      {"DART_SOURCE", source_prefix + R"(\.(?:dart|js|mjs))"},
      {"DENO_SOURCE", source_prefix + R"(\.(?:js|mjs|ts|tsx))"},
  };
  std::string out;
  // The loop copies text up to each '{' and replaces only names that are in the map; everything
  // else passes through unchanged.
  std::size_t i = 0;
  while (i < pattern.size()) {
    std::size_t open = pattern.find('{', i);
    if (open == std::string::npos) break;
    // Pairs each '{' with the first '}' after it, so placeholders cannot nest.
    std::size_t close = pattern.find('}', open);
    auto it = close == std::string::npos
                  ? fragments.end()
                  : fragments.find(pattern.substr(open + 1, close - open - 1));
    // An unknown name or a missing '}' leaves the brace as it is. For example, in "x{2}y" the name
    // "2" is not found, so "x{" is copied and scanning resumes at "2}y". Regex quantifiers
    // therefore survive.
    if (it == fragments.end()) {
      out.append(pattern, i, open + 1 - i);
      i = open + 1;
      continue;
    }
    // For a known name, the text before '{' is copied, the fragment replaces "{NAME}" and scanning
    // resumes after '}'.
    out.append(pattern, i, open - i);
    out += it->second;
    i = close + 1;
  }
  // Copies whatever follows the last brace handled, or the whole pattern when it has no '{'.
  out.append(pattern, i, std::string::npos);
  return out;
}

std::vector<std::string> build_patterns() {
  // Patterns without a trailing $ constrain only how a line begins, so "pytest -k x" passes.
  // Patterns ending in $ fix every argument: "gcc -fsyntax-only a.c b.h" matches, but "gcc
  // -fsyntax-only a.c -o x" fails because SAFE_PATH refuses "-o". The git patterns have no leading
  // \s*, and SAFE_GLOBALS lets options such as --no-pager or -C dir come between git and the
  // subcommand.
  const char* raw[] = {
      // Python
      R"re(^\s*{PYTHON_EXECUTABLE}\s+-m\s+py_compile(?:\s+{PYTHON_SOURCE})+$)re",
      R"re(^\s*\bpytest(?:\.exe)?\b)re",
      R"re(^\s*\bpython(?:\d+(?:\.\d+)*)?\s+-m\s+unittest\b)re",
      R"re(^\s*\bpy\s+-m\s+unittest\b)re",
      R"re(^\s*\bpython(?:\d+(?:\.\d+)*)?\s+-m\s+pytest\b)re",
      R"re(^\s*\bpy\s+-m\s+pytest\b)re",
      R"re(^\s*\bpython(?:\d+(?:\.\d+)*)?\s+-m\s+(?:ruff|black|isort|pylint|flake8|mypy|bandit|safety|pyright|pytype|autopep8|yapf)\b)re",
      R"re(^\s*\bpy\s+-m\s+(?:ruff|black|isort|pylint|flake8|mypy|bandit|safety|pyright|pytype|autopep8|yapf)\b)re",
      R"re(^\s*\b(?:ruff|black|isort|pylint|flake8|mypy|bandit|safety|pyright|pytype|autopep8|yapf)(?:\.exe)?\b)re",
      R"re(^\s*\btox(?:\.exe)?\b)re",
      R"re(^\s*\bnox(?:\.exe)?\b.*\btest\b)re",
      R"re(^\s*\bnose2?\b)re",
      // JavaScript and TypeScript
      R"re(^\s*\b(?:npm|yarn|pnpm)(?:\.cmd)?\s+(?:run\s+)?(?:test|lint|format)\b)re",
      R"re(^\s*\bjest(?:\.exe)?\b)re",
      R"re(^\s*\bvitest(?:\.exe)?\b)re",
      R"re(^\s*\bmocha(?:\.exe)?\b)re",
      R"re(^\s*\bava(?:\.exe)?\b)re",
      R"re(^\s*\bplaywright(?:\.exe)?\s+test\b)re",
      R"re(^\s*\bcypress(?:\.exe)?\b.*\b(?:run|test)\b)re",
      R"re(^\s*\bwdio(?:\.exe)?\b.*\btest\b)re",
      R"re(^\s*\bnpx(?:\.cmd)?\s+(?:eslint|prettier|stylelint|flow|mocha|ava|playwright|cypress|wdio|jest|vitest)\b)re",
      R"re(^\s*\b(?:eslint|prettier|stylelint|flow)(?:\.cmd)?\b)re",
      R"re(^\s*node(?:\.exe)?\s+--check(?:\s+{JAVASCRIPT_SOURCE})+$)re",
      R"re(^\s*tsc(?:\.(?:cmd|exe))?\s+--noEmit(?:\s+{TYPESCRIPT_SOURCE})*$)re",
      // Java and the JVM
      R"re(^\s*javac(?:\.exe)?(?:\s+{JAVA_SOURCE})+$)re",
      R"re(^\s*\bmvn(?:\.cmd)?\b.*\btest\b)re",
      R"re(^\s*\bgradle(?:\.bat)?\b.*\btest\b)re",
      R"re(^\s*\bgradlew(?:\.bat)?\b.*\btest\b)re",
      R"re(^\s*\bsbt\b.*\btest\b)re",
      // Go
      R"re(^\s*\bgo(?:\.exe)?\s+(?:test|fmt|vet)\b)re",
      R"re(^\s*\bgolangci-lint\b)re",
      // Rust
      R"re(^\s*rustc(?:\.exe)?\s+--emit=metadata(?:\s+{RUST_SOURCE})+$)re",
      R"re(^\s*\bcargo(?:\.exe)?\s+check$)re",
      R"re(^\s*\bcargo(?:\.exe)?\s+(?:test|clippy|fmt)\b)re",
      // C and C++
      R"re(^\s*(?:gcc|cc|clang)(?:\.exe)?\s+-fsyntax-only(?:\s+{C_SOURCE})+$)re",
      R"re(^\s*(?:g\+\+|c\+\+|clang\+\+)(?:\.exe)?\s+-fsyntax-only(?:\s+{C_SOURCE})+$)re",
      R"re(^\s*(?:cl|clang-cl)(?:\.exe)?\s+/Zs(?:\s+{C_SOURCE})+$)re",
      R"re(^\s*\bctest(?:\.exe)?\b)re",
      R"re(^\s*\bmeson(?:\.exe)?\b.*\btest\b)re",
      R"re(^\s*\bninja(?:\.exe)?\b.*\btest\b)re",
      R"re(^\s*\bcmake(?:\.exe)?\b.*(?:--build|--target)\s+.*\btest\b)re",
      R"re(^\s*\bbazel(?:\.exe)?\b.*\btest\b)re",
      // JavaScript through npx
      R"re(^\s*\bnpx(?:\.cmd)?\s+jest\b)re",
      R"re(^\s*\bnpx(?:\.cmd)?\s+vitest(?:\s+run)?\b)re",
      // .NET
      R"re(^\s*\bdotnet(?:\.exe)?\s+(?:test|format)\b)re",
      // Swift and Xcode
      R"re(^\s*swiftc(?:\.exe)?\s+-typecheck(?:\s+{SWIFT_SOURCE})+$)re",
      R"re(^\s*\bswift\s+(?:test|lint)\b)re",
      R"re(^\s*\bxcodebuild\b.*\btest\b)re",
      // Android
      R"re(^\s*\bgradle(?:\.bat)?\b.*\bconnectedAndroidTest\b)re",
      R"re(^\s*\bgradlew(?:\.bat)?\b.*\bconnectedAndroidTest\b)re",
      // PHP
      R"re(^\s*php(?:\.exe)?\s+-l(?:\s+{PHP_SOURCE})+$)re",
      R"re(^\s*\bphpunit\b)re",
      R"re(^\s*\bpest\b)re",
      R"re(^\s*\bcomposer\s+(?:lint|check-style)\b)re",
      // Ruby
      R"re(^\s*ruby(?:\.exe)?\s+-c(?:\s+{RUBY_SOURCE})+$)re",
      R"re(^\s*\brspec\b)re",
      R"re(^\s*\brake\s+(?:test|lint)\b)re",
      R"re(^\s*\bbundle\s+exec\s+(?:rspec|rake\s+(?:test|lint))\b)re",
      // Elixir and Erlang
      R"re(^\s*\bmix\s+(?:test|format)\b)re",
      R"re(^\s*\brebar3\s+(?:eunit|ct)\b)re",
      // Haskell
      R"re(^\s*ghc(?:\.exe)?\s+-fno-code(?:\s+{HASKELL_SOURCE})+$)re",
      R"re(^\s*\b(?:stack|cabal)\s+test\b)re",
      // Dart and Flutter
      R"re(^\s*dart(?:\.exe)?\s+analyze(?:\s+{DART_SOURCE})*$)re",
      R"re(^\s*flutter(?:\.bat|\.exe)?\s+analyze(?:\s+{DART_SOURCE})*$)re",
      R"re(^\s*\bdart\s+(?:test|format)\b)re",
      R"re(^\s*\bflutter\s+(?:test|format)\b)re",
      // R
      R"re(^\s*\bdevtools::test\b)re",
      R"re(^\s*\bR\s+CMD\s+check\b)re",
      // MATLAB and Octave
      R"re(^\s*\bmatlab\b.*runtests)re",
      R"re(^\s*\boctave\b.*runtests)re",
      // Shell scripts
      R"re(^\s*(?:bash|sh|dash|zsh)(?:\.exe)?\s+-n(?:\s+{SHELL_SOURCE})+$)re",
      R"re(^\s*\bbats\b)re",
      R"re(^\s*\bshunit2\b)re",
      R"re(^\s*\bshellcheck\b)re",
      // Perl, and make
      R"re(^\s*perl(?:\.exe)?\s+-c(?:\s+{PERL_SOURCE})+$)re",
      R"re(^\s*\bprove\b)re",
      R"re(^\s*\bmake\s+test\b)re",
      // Lua
      R"re(^\s*luac(?:\.exe)?\s+-p(?:\s+{LUA_SOURCE})+$)re",
      R"re(^\s*\bbusted\b)re",
      // OCaml
      R"re(^\s*ocamlc(?:\.exe)?\s+-i\s+{SAFE_PATH}\.(?:ml|mli)$)re",
      R"re(^\s*\bdune\b.*runtest)re",
      // Clojure
      R"re(^\s*\b(?:clojure|lein)\b.*\btest\b)re",
      R"re(^\s*\bkaocha\b)re",
      // Julia
      R"re(^\s*\bjulia(?:\.exe)?\b.*\bPkg\.test\()re",
      R"re(^\s*\bjulia(?:\.exe)?\b.*\b-e\s+[\'"].*Pkg\.test\()re",
      // SQL
      R"re(^\s*\bpg_prove(?:\.exe)?\b)re",
      R"re(^\s*\bpsql(?:\.exe)?\b.*\b-f\b.*\.sql\b)re",
      R"re(^\s*sqlfluff(?:\.exe)?\s+lint(?:\s+{SAFE_PATH}\.sql)+$)re",
      // Infrastructure, container and document linters
      R"re(^\s*tflint(?:\.exe)?$)re",
      R"re(^\s*hadolint(?:\.exe)?\s+{SAFE_PATH}$)re",
      R"re(^\s*checkov(?:\.exe)?\s+-d\s+{SAFE_PATH}$)re",
      R"re(^\s*terrascan(?:\.exe)?\s+scan$)re",
      R"re(^\s*markdownlint(?:\.cmd|\.exe)?\s+{SAFE_PATH}\.(?:md|markdown)$)re",
      R"re(^\s*yamllint(?:\.exe)?\s+{SAFE_PATH}\.(?:yaml|yml)$)re",
      R"re(^\s*csslint(?:\.cmd|\.exe)?\s+{SAFE_PATH}\.css$)re",
      R"re(^\s*jsonlint(?:\.cmd|\.exe)?\s+{SAFE_PATH}\.json$)re",
      // Deno and Bun
      R"re(^\s*deno(?:\.exe)?\s+check(?:\s+{DENO_SOURCE})+$)re",
      R"re(^\s*\bdeno\s+(?:lint|fmt)\b)re",
      R"re(^\s*\bbun\s+lint\b)re",
      // Task runners and security scanners
      R"re(^\s*\bpre-commit\s+run\b)re",
      R"re(^\s*\bmake\s+lint\b)re",
      R"re(^\s*\binvoke\s+(?:lint|build|test)\b)re",
      R"re(^\s*\bjust\s+lint\b)re",
      R"re(^\s*\b(?:snyk|trivy)\b)re",
      // Nim, Zig and Crystal
      R"re(^\s*nim(?:\.exe)?\s+check\s+{SAFE_PATH}\.nim$)re",
      R"re(^\s*\bzig(?:\.exe)?\s+ast-check\s+{SAFE_PATH}\.zig$)re",
      R"re(^\s*crystal(?:\.exe)?\s+tool\s+format\s+--check\s+{SAFE_PATH}\.cr$)re",
      R"re(^\s*\bnimble\s+test\b)re",
      R"re(^\s*\bzig\s+(?:build\s+)?test\b)re",
      R"re(^\s*\bcrystal\s+spec\b)re",
      // SQL again
      R"re(^\s*\bpg_prove\b)re",
      // PowerShell
      R"re(^\s*\b[Ii]nvoke-[Pp]ester\b)re",
      // Read-only git
      R"re(^git\s+{SAFE_GLOBALS}(status|log|show|diff|branch|tag|remote|describe|reflog|rev-parse|rev-list)\b)re",
      R"re(^git\s+{SAFE_GLOBALS}(cat-file|ls-tree|grep|blame|check-ignore)\b)re",
      R"re(^git\s+{SAFE_GLOBALS}shortlog\b)re",
      R"re(^git\s+{SAFE_GLOBALS}log\b)re",
      R"re(^git\s+{SAFE_GLOBALS}(ls-remote|remote\s+show)\b)re",
      R"re(^git\s+{SAFE_GLOBALS}fetch\s+--dry-run\b)re",
      R"re(^git\s+{SAFE_GLOBALS}(help|version|fsck|verify-(commit|tag))\b)re",
      R"re(^git\s+{SAFE_GLOBALS}config\s+(--list|--get|--show-origin)\b)re",
  };
  // The spliced patterns keep the order of raw.
  std::vector<std::string> out;
  for (const char* p : raw) out.push_back(splice(p));
  return out;
}

}  // namespace

// For example "Linux" on a Linux host, or "Windows" on Windows builds.
const std::string& ENV_OS() { return environment().first; }
// This is "sh" on every non-Windows build and "cmd" on Windows.
const std::string& ENV_SHELL() { return environment().second; }

// Built on the first call; later calls return the same object.
const Json& TOOL_SCHEMAS() {
  static const Json schemas = build_schemas();
  return schemas;
}

// Each tool maps to progress text with placeholders such as {file} or {cmd}; log_dev_time and
// start_goal map to std::nullopt.
const ToolActionMap& TOOL_ACTION_MAP() {
  static const ToolActionMap map = {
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
  };
  return map;
}

// A linear scan that returns the first matching entry's text. That text may itself be
// std::nullopt, and an unknown name also gives std::nullopt, so the result cannot tell the two
// cases apart.
std::optional<std::string> tool_action(const std::string& tool_name) {
  for (const auto& [name, text] : TOOL_ACTION_MAP())
    if (name == tool_name) return text;
  return std::nullopt;
}

// Plain program names; alongside the Unix tools the list holds cmd and PowerShell names and the
// "$PSVersionTable" variable.
const std::vector<std::string>& ALLOWED_SHELL_COMMANDS() {
  static const std::vector<std::string> names = {"grep",
                                                 "egrep",
                                                 "fgrep",
                                                 "tree",
                                                 "find",
                                                 "ls",
                                                 "cat",
                                                 "head",
                                                 "wc",
                                                 "sed",
                                                 "nl",
                                                 "true",
                                                 "false",
                                                 "file",
                                                 "stat",
                                                 "echo",
                                                 "dir",
                                                 "type",
                                                 "more",
                                                 "pwd",
                                                 "tail",
                                                 "cut",
                                                 "tr",
                                                 "sort",
                                                 "uniq",
                                                 "stat",
                                                 "which",
                                                 "env",
                                                 "printenv",
                                                 "ps",
                                                 "uname",
                                                 "date",
                                                 "du",
                                                 "df",
                                                 "whoami",
                                                 "id",
                                                 "less",
                                                 "cd",
                                                 "rg",
                                                 "Get-ChildItem",
                                                 "dir",
                                                 "gci",
                                                 "Get-Content",
                                                 "gc",
                                                 "Select-String",
                                                 "Get-Item",
                                                 "Get-Command",
                                                 "Get-Module",
                                                 "Get-Alias",
                                                 "Measure-Object",
                                                 "Get-Process",
                                                 "Get-Date",
                                                 "Get-Location",
                                                 "Test-Path",
                                                 "Get-Variable",
                                                 "$PSVersionTable",
                                                 "findstr",
                                                 "ver",
                                                 "where",
                                                 "path",
                                                 "set",
                                                 "tasklist",
                                                 "vol",
                                                 "time"};
  return names;
}

// Built once by build_patterns, with every placeholder already spliced, so callers get
// ready-to-compile regex text.
const std::vector<std::string>& ALLOWED_SHELL_PATTERNS() {
  static const std::vector<std::string> patterns = build_patterns();
  return patterns;
}

}  // namespace zemble::ai::tools
