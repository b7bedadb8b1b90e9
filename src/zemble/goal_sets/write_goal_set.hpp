#pragma once
// The goal-set file an epic run leaves in the project's hidden directory: its name and its text.
// Goal texts are model-written, so their directives are made inert and lines shaped like a goal
// marker or a completion box are escaped with a leading backslash (Markdown shows them the same),
// so they can neither split a goal nor pass for a finished one when read back.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace zemble {

// A non-empty file-name base from the model's slug (any JSON value): its last path component,
// runs of characters outside [A-Za-z0-9._-] as one "-", "." and "-" trimmed, capped at
// GOAL_SET_SLUG_MAX characters; "epic-goals" when nothing is left.
std::string _safe_epic_slug(const nlohmann::ordered_json& slug);
inline constexpr std::size_t GOAL_SET_SLUG_MAX = 64;

// The file text: an EPIC section with the trimmed epic text and the epic directives, then one
// GOAL section per goal of goal_set["goals"] (its "text" trimmed, neutralised and escaped, then
// the goal directives), each with "- [ ] **Complete**" under its marker when
// `include_completion_marker`. Directive lists are arrays of texts (null for none); throws
// std::invalid_argument for any other item.
std::string _format_epic_goals(const nlohmann::ordered_json& goal_set, const std::string& epic_text,
                               const nlohmann::ordered_json& epic_directives = nullptr,
                               const nlohmann::ordered_json& goal_directives = nullptr,
                               bool include_completion_marker = false);

// Creates the goal-set file in `project_root`/.zemble (made when missing) and returns its absolute
// path: "<slug>.md", else "<slug>_1.md", "<slug>_2.md" ... Each name is created exclusively, so an
// existing file (or one made meanwhile) is never overwritten, and names the program keeps its own
// files under are skipped. Blocking; throws std::system_error when the folder or file cannot be
// made.
std::filesystem::path write_goal_set_file(const std::filesystem::path& project_root,
                                          const nlohmann::ordered_json& goal_set,
                                          const std::string& epic_text,
                                          const nlohmann::ordered_json& epic_directives,
                                          const nlohmann::ordered_json& goal_directives);

}  // namespace zemble
