/*
 * Prints help in the output area. The full listing is built from LISTING, one styled entry per
 * row, followed by the documentation and terms addresses; each address is read from an environment
 * setting with a built-in default. For a single command, the word is normalised to "/name" form
 * and looked up in the state's command_ref JSON object, whose string value is printed as Markdown.
 * Nothing here changes state or the prompt.
 */
#include "zemble/command_handlers/on_help_command.hpp"

#include <utility>
#include <vector>

#include "zemble/completions.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/tui/styled_text.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {

namespace {

using Piece = std::pair<const char*, const char*>;  // text, style

// The listing after its two headings: one output entry per row, pieces joined end to end.
const std::vector<std::vector<Piece>> LISTING = {
    {{"/goal [continue]", "green"},
     {" to set a goal for Zemble; use these directives in the goal to control behaviour:\n", "white"}},
    {{"  #full-auto", "green"}, {" Execute goal fully automatically without prompts.", "white"}},
    {{"  #clarify", "green"}, {" Force goal clarification even in full-auto mode.", "white"}},
    {{"  #no-clarify", "green"}, {" Skip goal clarification.\n", "white"}},
    {{"  #yolo", "green"}, {" Allow any shell command to be run without asking for permission.", "white"}},
    {{"  #thinking(<fast|more|max>)", "green"}, {" Adjust the AI's computational effort for the task.", "white"}},
    {{"  #llm-family(<openai|gemini|anthropic|xai>)", "green"}, {" Specify preferred LLM family.\n", "white"}},
    {{"  #commit", "green"}, {" Automatically commit changes after applying the goal.", "white"}},
    {{"  #no-commit", "green"}, {" Disable automatic commits for the goal.\n", "white"}},
    {{"  #test", "green"}, {" Run tests for the goal.", "white"}},
    {{"  #no-test", "green"}, {" Disable automatic tests for the goal.\n", "white"}},
    {{"  #build", "green"}, {" Build the project after achieving the goal.", "white"}},
    {{"  #no-build", "green"}, {" Skip building for this goal run.\n", "white"}},
    {{"  #focus(<pattern>)", "green"}, {" Files/patterns to focus model attention.", "white"}},
    {{"  #ignore(<pattern>)", "green"}, {" Exclude files/patterns from consideration.\n", "white"}},
    {{"/epic", "green"}, {" to break an epic into smaller goals.", "white"}},
    {{"/read-goal-set <file>", "green"}, {" to work on goals from a file.", "white"}},
    {{"\n/chat [continue]", "green"}, {" to start or continue a conversation with Zemble.", "white"}},
    {{"/init", "green"}, {" to initialize the codebase.", "white"}},
    {{"/reindex", "green"}, {" to update the codebase index.", "white"}},
    {{"\n/help [command]", "green"}, {" to display help (optionally for a specific command).", "white"}},
    {{"/clear", "green"}, {" to clear the output area.", "white"}},
    {{"/quit", "green"}, {" or Ctrl+Q to quit the app.", "white"}},
    {{"\n/login", "green"}, {" to login.", "white"}},
    {{"/logout", "green"}, {" to logout.", "white"}},
    {{"\n/add-funds <amount>", "green"}, {" to add funds to your account.", "white"}},
    {{"/payment-details", "green"}, {" to add or update your payment details.", "white"}},
    {{"/auto-charge <status|on|off> [charge_amount trigger_balance]", "green"},
     {" to configure auto-charge settings.", "white"}},
    {{"\n/usage", "green"}, {" to display usage stats for the session.", "white"}},
    {{"/upgrade", "green"}, {" to upgrade Zemble to the latest version.", "white"}},
    {{"/logging <on|off|status>", "green"}, {" to enable/disable tool call logging.", "white"}},
    {{"/dev-rate [rate]", "green"}, {" to set or view the developer hourly rate.", "white"}},
    {{"/feedback", "green"}, {" to send us feedback.", "white"}},
    {{"\n/auto-commit <on|off|status>", "green"}, {" to enable/disable automatic commits.", "white"}},
    {{R"(/linting <on|off|set|clear|status> ["check command"] ["fix command"])", "green"},
     {" to manage linting status and commands for the project.", "white"}},
    {{R"(/testing <on|off|set|clear|status> ["test command"])", "green"},
     {" to manage testing for the project.", "white"}},
    {{R"(/building <on|off|set|clear|status> ["build command"])", "green"},
     {" to manage building configuration for the project.", "white"}},
    {{"\nCtrl+S", "green"}, {" or ", "white"}, {"Ctrl+Enter", "green"}, {" to submit multi-line inputs.", "white"}},
    {{"\nCtrl+R", "green"}, {" to reset Zemble.", "white"}},
    {{"\nmacOS users may use the ", "white"}, {"Cmd", "green"}, {" key instead of ", "white"}, {"Ctrl", "green"},
     {".", "white"}},
    {{"\nF2", "green"}, {" to paste large amounts of text if Ctrl-V is blocked by the terminal.", "white"}},
    {{"\nTIP: You can use ", "white"}, {"/chat", "green"}, {" to ask Zemble for help.", "white"}},
};

// The web pages named at the end of the listing; settings so that a mirror can be named.
std::string _docs_url() { return env::setting("ZEMBLE_DOCS_URL", "https://zemble.dev/readme"); }
std::string _terms_url() { return env::setting("ZEMBLE_TERMS_URL", "https://zemble.dev/terms"); }

// A white lead-in followed by the address in blue, linked to itself.
tui::StyledText _address_entry(const char* lead_in, const std::string& url) {
  tui::StyledText t(lead_in, "white");
  // The link target travels inside the style string, after "blue link ".
  t.append(url, "blue link " + url);
  return t;
}

// The two headings come first, then every LISTING row as its own entry with its pieces appended in
// order. A row whose first piece begins with "\n" shows a blank line before a new group, and a
// piece ending in "\n" adds one after.
void _print_full_help() {
  utils::cout("\n\nHELP\n", "bold underline");
  utils::cout("Commands:\n", "bold");
  for (const auto& row : LISTING) {
    tui::StyledText entry;
    // Each piece keeps its own style, so one entry mixes green names with white descriptions.
    for (const auto& [text, style] : row) entry.append(text, style);
    utils::cout(entry);
  }
  // The address entries come last, after every LISTING row.
  utils::cout(_address_entry("\nDetailed instructions are available at ", _docs_url()));
  utils::cout(_address_entry("\nT&Cs are available at ", _terms_url()));
}

// Worked example: "  //Goal " is stripped to "//Goal"; the first non-slash is at index 2, leaving
// "Goal", which is lowered and returned as "/goal". A word of slashes only, such as "///", leaves
// nothing and returns "/".
std::string _normalise_command_name(const std::string& word) {
  std::string name = py::strip(word);
  std::size_t i = name.find_first_not_of('/');
  name = i == std::string::npos ? "" : name.substr(i);
  // Lower-cased so the lookup does not depend on the case the user typed.
  return "/" + lower_utf8(name);
}

}  // namespace

void on_help_command(const std::optional<std::string>& target_command) {
  // An empty string counts as no target, so an empty argument also prints the full listing.
  if (!target_command || target_command->empty()) {
    _print_full_help();
    return;
  }
  const std::string name = _normalise_command_name(*target_command);
  // command_ref may hold any JSON. A non-object, a missing key or a non-string value all leave
  // text empty.
  const auto& ref = get_state().command_ref;
  std::string text;
  if (ref.is_object()) {
    auto it = ref.find(name);
    if (it != ref.end() && it->is_string()) text = it->get<std::string>();
  }
  // An empty reference string is treated like a missing one and also reports the command as not
  // recognized. The message shows the normalised name, for example "/goal" for "GOAL".
  if (text.empty()) {
    utils::cout("\nCommand '" + name + "' not recognized.", "red");
    return;
  }
  utils::cout("\n" + name, "green");
  // The heading is printed in green and the body with the markdown style, as two separate entries.
  utils::cout(text, "markdown");
}

}  // namespace zemble::command_handlers
