/*
 * Judges shell commands the model wants to run, and turns tool schemas and shell results into the
 * JSON forms that callers send. is_command_blocked first applies cheap whole-line refusals:
 * control characters, unparsable quoting and any '>'. It then admits the project's configured
 * commands exactly as written. Otherwise it parses the line into segments through shell_policy,
 * and every segment's program must be an allowed name or match an allowed pattern, with the find,
 * sed and option rules applied along the way. Patterns are compiled once into a process-wide
 * table, and each thread keeps its own bounded PCRE2 match context; the rest are stateless
 * formatters.
 */
#include "zemble/ai/tools/tool_support.hpp"

// PCRE2 needs the code unit width defined before its header is included; 8 selects the byte API
// used with std::string data.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "zemble/ai/tools/shell_policy.hpp"
#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::ai::tools {

namespace {

const char* const kRedirection =
    "BLOCKED: Output redirection operators ('>', '>>', '1>', '1>>', '2>', '2>>', '&>', '&>>') are "
    "not "
    "allowed.";
const char* const kFindExec =
    "BLOCKED: The '-exec' and '-execdir' options are not allowed for the 'find' command.";
const char* const kSedInPlace =
    "BLOCKED: The '-i' (in-place) option is not allowed for the 'sed' command.";
const char* const kUnparsable =
    "BLOCKED: The command could not be parsed (unclosed quote or trailing backslash).";

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct ContextDeleter {
  void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;

// Patterns compile as UTF-8 with Unicode classes, caseless and anchored at the subject's start. A
// rejected pattern yields a null Code; the error code and offset are dropped, so callers must test
// the pointer.
Code compile(const std::string& p) {
  int err = 0;
  PCRE2_SIZE off = 0;
  return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(),
                            PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_ANCHORED, &err, &off,
                            nullptr));
}

// An allowed pattern and, apart, the program names it spells.
struct AllowedPattern {
  Code whole;
  Code program;
};

// The allowed patterns, compiled once. A pattern the engine rejects is left out: it admits nothing.
const std::vector<AllowedPattern>& compiled_patterns() {
  // The lambda makes the static initialise once, thread-safely, on first call. `program` groups
  // the pattern's program part and adds `$`, and with the anchored flag it must match the entire
  // program word. So a pattern spelling `pytest` would not admit `pytestx`. Both forms must
  // compile, or the pattern is dropped.
  static const std::vector<AllowedPattern> codes = [] {
    std::vector<AllowedPattern> out;
    for (const auto& p : ALLOWED_SHELL_PATTERNS()) {
      AllowedPattern a{compile(p), compile("(?:" + shell_policy::program_part(p) + ")$")};
      if (a.whole && a.program) out.push_back(std::move(a));
    }
    return out;
  }();
  return codes;
}

bool matches(const Code& code, const std::string& text, pcre2_match_context* ctx) {
  // Match data is sized from the pattern and freed on each call. Any negative result counts as no
  // match, whether it is a real miss or an error such as an exceeded limit, so a runaway match
  // ends in refusal.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  return pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                     md.get(), ctx) >= 0;
}

// Whether a pattern admits the segment `text` whose first word is `program`: the whole program
// word must be a name the pattern spells.
bool matches_allowed_pattern(const std::string& text, const std::string& program) {
  // One context per thread, because a thread_local lambda runs once per thread. The match and
  // depth limits cap the backtracking work of each attempt.
  thread_local std::unique_ptr<pcre2_match_context, ContextDeleter> ctx = [] {
    std::unique_ptr<pcre2_match_context, ContextDeleter> c(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(c.get(), 1'000'000);
    pcre2_set_depth_limit(c.get(), 10'000);
    return c;
  }();
  // A pattern admits a segment only when its whole form matches the joined text and its program
  // form matches the program word. Patterns are tried in order, and the first that admits wins.
  for (const auto& pattern : compiled_patterns())
    if (matches(pattern.whole, text, ctx.get()) && matches(pattern.program, program, ctx.get()))
      return true;
  return false;
}

// A configured project command: empty when absent or null, trimmed.
std::string configured(const Json& config, const char* section, const char* key) {
  // A missing section, a null section, a missing key or a null key each mean no command. Text
  // values are stripped of surrounding whitespace.
  if (!config.contains(section)) return {};
  const Json& s = config.at(section);
  if (s.is_null()) return {};
  if (!s.is_object())
    throw std::invalid_argument(std::string("project configuration section '") + section +
                                "' is not an object");
  if (!s.contains(key) || s.at(key).is_null()) return {};
  const Json& v = s.at(key);
  if (v.is_string()) return py::strip(v.get<std::string>());
  // Falsy non-text values also mean no command, and other non-text values throw. For example
  // {"testing": {"command": false}} gives "", but {"testing": {"command": 1}} throws.
  if ((v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0) ||
      ((v.is_array() || v.is_object()) && v.empty()))
    return {};
  throw std::invalid_argument(std::string("project configuration value '") + section + "." + key +
                              "' is not text");
}

// Rebuilds the segment from its words with single spaces, so a pattern sees "pytest -q" however
// many spaces separated the words.
std::string joined(const shell_policy::Segment& seg) {
  std::string out;
  for (const auto& w : seg) {
    if (!out.empty()) out += ' ';
    out += w.text;
  }
  return py::strip(out);
}

// Whether `program` (the command's first word) is the configured command's first word, or that
// word with more characters that stay in the same file name.
bool extends_program_name(const std::string& program, const std::string& configured_command) {
  // The configured command is split by the same word rules. An unparsable or empty one extends
  // nothing. With "./run_tests", "./run_testsX" passes because no '/' follows index 11, but
  // "./run_tests/../x" fails.
  const auto words = shell_policy::split_words(configured_command);
  if (!words || words->empty()) return false;
  const std::string& name = words->front();
  return program.rfind(name, 0) == 0 && program.find('/', name.size()) == std::string::npos;
}

}  // namespace

CommandVerdict is_command_blocked(const std::optional<std::string>& command_in,
                                  const Json& project_config) {
  // Null, an empty object or an empty array means no configuration; any other non-object throws.
  Json config = Json::object();
  if (!project_config.is_null() && !project_config.empty()) {
    if (!project_config.is_object())
      throw std::invalid_argument("project configuration is not an object");
    config = project_config;
  }
  const std::string command = py::strip(command_in.value_or(""));
  // An absent or whitespace-only command is not blocked.
  if (command.empty()) return {false, std::nullopt};
  if (auto refusal = shell_policy::control_character_refusal(command)) return {true, refusal};
  if (!shell_policy::split_words(command)) return {true, kUnparsable};
  // The test is on the raw text, so a quoted '>' as in `grep '>' f` is also refused as a
  // redirection.
  if (command.find('>') != std::string::npos) return {true, kRedirection};

  // The project's own commands, exactly as configured.
  const std::string lint_check = configured(config, "linting", "check");
  const std::string lint_fix = configured(config, "linting", "fix");
  const std::string test_cmd = configured(config, "testing", "command");
  const std::string build_cmd = configured(config, "building", "command");
  // The configured lint, test and build commands pass when the stripped command equals them
  // exactly, before any parsing, so their operators and options are not judged. Only the three
  // checks above apply to them. An empty configured value cannot match, since an empty command has
  // already returned.
  if (command == lint_check || command == lint_fix || command == test_cmd)
    return {false, std::nullopt};
  if (!build_cmd.empty() && command == build_cmd) return {false, std::nullopt};

  const shell_policy::CommandLine line = shell_policy::parse_command_line(command);
  // A refusal from the parser wins over every later rule.
  if (line.refusal) return {true, line.refusal};
  // The test command admits extra arguments, but never a second command, and its program word
  // may grow only within its own name (`./run_testsX`, never `./run_tests/../x`).
  if (!test_cmd.empty() && command.rfind(test_cmd, 0) == 0 && !line.has_operators &&
      line.segments.size() == 1 && !line.segments.front().front().has_expansion &&
      extends_program_name(line.segments.front().front().text, test_cmd)) {
    if (auto refusal = shell_policy::option_refusal(line.segments.front())) return {true, refusal};
    return {false, std::nullopt};
  }

  const auto& names = ALLOWED_SHELL_COMMANDS();
  // This is computed over the whole line before the loop, so a `cd` in any segment, even a later
  // one, changes how option_refusal judges every segment.
  const bool changes_directory =
      std::any_of(line.segments.begin(), line.segments.end(),
                  [](const shell_policy::Segment& seg) { return seg.front().text == "cd"; });
  // Segments are judged in order and the first refusal is returned; a line passes only when every
  // segment passes.
  for (const auto& seg : line.segments) {
    const std::string& program = seg.front().text;
    std::vector<std::string> args;
    for (std::size_t k = 1; k < seg.size(); ++k) args.push_back(seg[k].text);
    if (program == "find" && std::any_of(args.begin(), args.end(), [](const std::string& w) {
          return w == "-exec" || w == "-execdir";
        }))
      return {true, kFindExec};
    if (program == "sed" && std::any_of(args.begin(), args.end(), [](const std::string& w) {
          // Any argument starting with "-i" counts as in-place, including "-i.bak" and clusters
          // such as "-in".
          return w.rfind("-i", 0) == 0 || w == "--in-place" || w.rfind("--in-place=", 0) == 0;
        }))
      return {true, kSedInPlace};
    // A bare name must be in the list exactly, with matching case; otherwise a pattern must admit
    // it.
    const bool allowed = std::find(names.begin(), names.end(), program) != names.end() ||
                         matches_allowed_pattern(joined(seg), program);
    if (!allowed) return {true, "BLOCKED: Command `" + program + "` is not authorised."};
    if (auto refusal = shell_policy::option_refusal(seg, changes_directory))
      return {true, *refusal};
  }
  return {false, std::nullopt};
}

Json openai_shim(const Json& tool_schemas) {
  // ordered_json keeps insertion order, so "type" comes first. A schema with its own "type" key
  // overwrites the value but keeps that first position.
  Json out = Json::array();
  for (const auto& schema : tool_schemas) {
    if (!schema.is_object()) throw std::invalid_argument("tool schema is not an object");
    Json entry = Json::object();
    entry["type"] = "function";
    for (const auto& [key, value] : schema.items()) entry[key] = value;
    out.push_back(std::move(entry));
  }
  return out;
}

Json generic_shim(const Json& tool_schemas) {
  Json out = Json::array();
  // Unlike openai_shim, this does not check that schemas are objects; each is wrapped as it is.
  for (const auto& schema : tool_schemas) {
    Json entry = Json::object();
    entry["type"] = "function";
    entry["function"] = schema;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string process_shell_output(const Json& output) { return py::dumps(output, 2, true); }

std::string shell_error(const std::string& command, const std::string& err_msg) {
  // Same layout as a runner record, so failures read like results; a null returncode marks that no
  // process result exists.
  Json record = Json::object();
  record["command"] = command;
  record["stdout"] = "";
  record["stderr"] = err_msg;
  record["returncode"] = nullptr;
  record["error"] = true;
  return py::dumps(record, 2, true);
}

std::string plain_text(const Json& v) {
  // Null and booleans use Python's spellings; floats go through py::format_float, and integers,
  // lists and objects go through one-line dumps.
  if (v.is_null()) return "None";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_float()) return py::format_float(v.get<double>());
  return py::dumps(v, -1, false);
}

}  // namespace zemble::ai::tools
