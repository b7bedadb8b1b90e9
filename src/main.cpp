// The program's entry: the command line becomes the session record's cli_options, then the
// terminal application runs with that record.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "zemble/app_entry.hpp"
#include "zemble/enums.hpp"
#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"

namespace {

using Json = nlohmann::ordered_json;

// A command-line value the directives reject; reported like any usage error.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The values an enumeration option takes (its member names in lower case), in member order, so
// that --help and the error message list the same values.
template <typename E>
std::string value_names(const std::string& separator, const std::string& last_separator) {
  const auto& members = zemble::enum_members<E>();
  std::string names;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) names += i + 1 == members.size() ? last_separator : separator;
    std::string n(zemble::name_of(members[i]));
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    names += n;
  }
  return names;
}

std::string issue_key(const std::string& flag, const Json& entry) {
  if (entry.contains("issue_key") && entry["issue_key"].is_string())
    return entry["issue_key"].get<std::string>();
  std::string key = flag;
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

void validate_glob_pattern(const std::string& value) {
  if (zemble::py::strip(value).empty())
    throw UsageError("Invalid pattern: pattern must be a non-empty string");
  if (value.find(',') != std::string::npos)
    throw UsageError(
        "Invalid pattern: patterns must be supplied by repeating the flag (e.g. --focus src "
        "--focus tests). "
        "Do not pass comma-separated lists.");
}

// The directive's value as cli_options keeps it: enumeration values by member name ("MAX").
Json directive_value(const std::string& flag, const std::string& value) {
  if (flag == "thinking") {
    auto level = zemble::enum_from_name<zemble::ThinkingLevel>(upper(value));
    if (!level)
      throw UsageError("Invalid --thinking value: " + value +
                       " (expected: " + value_names<zemble::ThinkingLevel>("|", "|") + ")");
    return std::string(zemble::name_of(*level));
  }
  if (flag == "llm-family") {
    auto family = zemble::enum_from_name<zemble::LlmFamily>(upper(value));
    if (!family)
      throw UsageError("Invalid --llm-family value: " + value + " (pass only a family name: " +
                       value_names<zemble::LlmFamily>("|", "|") + ")");
    return std::string(zemble::name_of(*family));
  }
  return value;
}

std::string directive_help(const std::string& flag, const Json& entry) {
  const bool takes_value = entry.value("accept_value", false);
  std::string help = "goal directive #" + flag + (takes_value ? "(...)" : "");
  if (flag == "thinking") help += ": " + value_names<zemble::ThinkingLevel>(", ", " or ");
  if (flag == "llm-family") help += ": " + value_names<zemble::LlmFamily>(", ", " or ");
  if (entry.value("repeatable", false)) help += "; repeat once per pattern";
  return help;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zemble: an AI coding assistant for the project in the current directory", "zemble"};
  std::string goal_file, usage_path;
  bool exit_after_goal = false, no_index = false;
  app.add_option("goal", goal_file, "goal file to run at start-up");
  app.add_flag("--exit", exit_after_goal, "leave the application after the goal file's goal");
  app.add_flag("--no-index", no_index, "skip indexing the codebase");
  app.add_option("--usage", usage_path, "append the session's usage to this file")
      ->type_name("PATH");

  const Json& table = zemble::env::CLI_DIRECTIVES;
  std::map<std::string, bool> switches;  // node-based, so the addresses CLI11 keeps stay valid
  std::map<std::string, std::vector<std::string>> lists;
  std::map<std::string, std::string> singles;
  std::vector<std::pair<std::string, CLI::Option*>> directive_opts;
  for (auto it = table.begin(); it != table.end(); ++it) {
    const std::string flag = it.key();
    const Json& entry = it.value();
    CLI::Option* opt;
    if (!entry.value("accept_value", false)) {
      opt = app.add_flag("--" + flag, switches[flag], directive_help(flag, entry));
    } else if (entry.value("repeatable", false)) {
      // One value per occurrence; the occurrences accumulate.
      opt = app.add_option("--" + flag, lists[flag], directive_help(flag, entry))
                ->type_name("PATTERN")
                ->allow_extra_args(false);
    } else {
      // A later occurrence replaces an earlier one.
      opt = app.add_option("--" + flag, singles[flag], directive_help(flag, entry))
                ->type_name("VALUE")
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    directive_opts.emplace_back(flag, opt);
  }

  Json cli = Json::object();
  try {
    app.parse(argc, argv);
    cli["goal"] = goal_file;
    cli["exit"] = exit_after_goal;
    cli["no_index"] = no_index;
    cli["usage"] = usage_path.empty() ? Json(nullptr) : Json(usage_path);
    for (const auto& [flag, opt] : directive_opts) {
      if (opt->count() == 0) continue;
      const Json& entry = table[flag];
      const std::string key = issue_key(flag, entry);
      if (!entry.value("accept_value", false)) {
        cli[key] = switches[flag];
      } else if (entry.value("repeatable", false)) {
        Json list = Json::array();
        for (const auto& v : lists[flag]) {
          validate_glob_pattern(v);
          list.push_back(v);
        }
        cli[key] = std::move(list);
      } else {
        cli[key] = directive_value(flag, zemble::py::strip(singles[flag]));
      }
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "zemble: error: " << e.what() << "\nRun 'zemble --help' for the options.\n";
    return 2;
  } catch (const UsageError& e) {
    std::cerr << "zemble: error: " << e.what() << "\n";
    return 2;
  }

  // The project is the working directory; one that was deleted under the shell cannot be read.
  std::error_code cwd_error;
  (void)std::filesystem::current_path(cwd_error);
  if (cwd_error) {
    std::cerr << "zemble: error: cannot read the working directory (" << cwd_error.message()
              << "); it may have been deleted. Change to the project folder and start again.\n";
    return 1;
  }
  int status = 0;
  try {
    zemble::SessionRecord& record = zemble::reset_state();
    record.cli_options = std::move(cli);
    status = zemble::run_app(record);
  } catch (const std::exception& e) {
    std::cerr << "zemble: error: " << e.what() << "\n";
    status = 1;
  }
  // Worker threads (a download, a file scan) may still be running and may log. Static objects
  // they use must not be destroyed under them, so the process ends without static destructors,
  // once everything buffered is written out.
  zemble::logger::flush_all();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(status);
}
