// The program's entry: the command line becomes the session record's cli_options, then the
// terminal application runs with that record.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "zemble/app_entry.hpp"
#include "zemble/enums.hpp"
#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/parse_cli_directives.hpp"
#include "zemble/state.hpp"

namespace {

using Json = nlohmann::ordered_json;

// The values an enumeration option takes (its member names in lower case), in member order, so
// that --help lists them.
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

  // Directive options are listed in --help here, but parse_cli_directives reads them from the
  // tokens and they are taken out before CLI11 sees the rest.
  const Json& table = zemble::env::CLI_DIRECTIVES;
  for (auto it = table.begin(); it != table.end(); ++it) {
    const std::string flag = it.key();
    const Json& entry = it.value();
    const std::string help = directive_help(flag, entry);
    if (!entry.value("accept_value", false))
      app.add_flag("--" + flag, help);
    else
      app.add_option("--" + flag, help)
          ->type_name(entry.value("repeatable", false) ? "PATTERN" : "VALUE");
  }

  const std::vector<std::string> tokens(argv + std::min(argc, 1), argv + argc);
  Json cli = Json::object();
  try {
    Json directives = zemble::parse_cli_directives(tokens, table);
    const std::vector<std::string> rest = zemble::strip_cli_directives(tokens, table);
    std::vector<const char*> rest_argv{argc > 0 ? argv[0] : "zemble"};
    for (const auto& t : rest) rest_argv.push_back(t.c_str());
    app.parse(static_cast<int>(rest_argv.size()), rest_argv.data());
    cli["goal"] = goal_file;
    cli["exit"] = exit_after_goal;
    cli["no_index"] = no_index;
    cli["usage"] = usage_path.empty() ? Json(nullptr) : Json(usage_path);
    for (auto& [key, value] : directives.items()) cli[key] = std::move(value);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "zemble: error: " << e.what() << "\nRun 'zemble --help' for the options.\n";
    return 2;
  } catch (const std::invalid_argument& e) {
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
