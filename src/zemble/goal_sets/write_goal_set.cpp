/*
 * Builds the text of an epic's goal-set file and writes it under a fresh name in the project's
 * hidden directory. _format_epic_goals joins an EPIC section and one GOAL section per goal,
 * passing each goal text through neutralise_directives and escape_structure_lines and appending
 * the directive blocks. write_goal_set_file formats that text with unticked completion boxes,
 * derives the base name through _safe_epic_slug, then tries numbered names until one can be
 * created exclusively.
 */
#include "zemble/goal_sets/write_goal_set.hpp"

#include <stdexcept>
#include <vector>

#include "zemble/directives.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_sets/read_goal_set.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/support/regex.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Strings pass as they are, null becomes empty, and any other JSON value is written out as its
// JSON text.
std::string as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return py::dumps(value);
}

// Strips leading and trailing runs of '.' and '-', so "..a-b--" gives "a-b"; a text made only of
// them gives "".
std::string trim_dots_and_dashes(std::string s) {
  const auto begin = s.find_first_not_of(".-");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(".-") - begin + 1);
}

// Null means no directives; each text goes on its own line, in list order.
std::string directive_block(const Json& directives) {
  if (directives.is_null()) return "";
  if (!directives.is_array()) throw std::invalid_argument("directives must be a list of texts");
  std::string block;
  for (const Json& d : directives) {
    if (!d.is_string()) throw std::invalid_argument("directives must be a list of texts");
    if (!block.empty()) block += "\n";
    block += d.get<std::string>();
  }
  return block;
}

// Lines the goal-set reader would take as a marker or a completion box get a leading backslash.
// Lines are split at every break the reader splits at, not only "\n".
std::string escape_structure_lines(const std::string& text) {
  std::string out;
  // Pieces keep their line breaks so the output rebuilds the input exactly; empty text gives no
  // pieces and an empty result.
  for (const std::string& piece : py::splitlines(text, true)) {
    const auto bare = py::splitlines(piece);
    // The patterns are tested on the line without its break, and the backslash goes in front of
    // the whole piece.
    const std::string line = bare.empty() ? "" : bare.front();
    if (goal_marker_pattern().search(line) || completion_metadata_pattern().search(line))
      out += "\\";
    out += piece;
  }
  return out;
}

std::string section_body(const std::string& text, const std::string& directives) {
  std::string body = py::strip(text);
  // Directives follow the trimmed text after one blank line; with no directives the body is only
  // the trimmed text.
  if (!directives.empty()) body += "\n\n" + directives;
  return body;
}

// The names the program keeps its own files under in the hidden directory.
bool reserved_name(const std::string& name) {
  // Entries are compared by file name only, so the two path constants are reduced to their last
  // component.
  const std::string own[] = {env::LAST_GOAL_FILE, env::LAST_PROPOSAL_FILE,
                             fs::path(env::PREV_GOAL_CONTEXT_FILE).filename().string(),
                             fs::path(env::SUMMARIES_DB).filename().string()};
  for (const std::string& n : own)
    if (name == n) return true;
  return false;
}

}  // namespace

std::string _safe_epic_slug(const Json& slug) {
  // A falsy slug (null, empty text and so on) falls back to the default name before any cleaning.
  std::string text = py::truthy(slug) ? as_text(slug) : "epic-goals";
  while (!text.empty() && text.back() == '/') text.pop_back();
  // Trailing slashes go first so "foo/bar baz!/" keeps "bar baz!", which then becomes "bar-baz-"
  // and is trimmed to "bar-baz".
  if (const auto slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
  static const support::Regex unsafe("[^A-Za-z0-9._-]+");
  text = trim_dots_and_dashes(unsafe.replace_all(text, "-"));
  if (text.size() > GOAL_SET_SLUG_MAX)
    text = trim_dots_and_dashes(text.substr(0, GOAL_SET_SLUG_MAX));
  return text.empty() ? "epic-goals" : text;
}

std::string _format_epic_goals(const Json& goal_set, const std::string& epic_text,
                               const Json& epic_directives, const Json& goal_directives,
                               bool include_completion_marker) {
  const std::string epic_block = directive_block(epic_directives);
  const std::string goal_block = directive_block(goal_directives);
  std::vector<std::string> sections;
  sections.push_back("# ===EPIC===\n\n" +
                     section_body(escape_structure_lines(epic_text), epic_block));
  // A goal_set that is not an object, or has no "goals", yields the EPIC section alone.
  const Json goals = goal_set.is_object() ? goal_set.value("goals", Json::array()) : Json::array();
  for (const Json& goal : goals) {
    // A goal item that is not an object still gets a GOAL section, with an empty text.
    const std::string raw = goal.is_object() ? as_text(goal.value("text", Json(""))) : "";
    const std::string text = escape_structure_lines(neutralise_directives(raw, "goal-set file"));
    std::string header = "# ===GOAL===";
    if (include_completion_marker) header += "\n- [ ] **Complete**";
    sections.push_back(header + "\n\n" + section_body(text, goal_block));
  }
  std::string out;
  // Sections are joined by one blank line and the text ends with a single newline.
  for (std::size_t i = 0; i < sections.size(); ++i) out += (i ? "\n\n" : "") + sections[i];
  return out + "\n";
}

fs::path write_goal_set_file(const fs::path& project_root, const Json& goal_set,
                             const std::string& epic_text, const Json& epic_directives,
                             const Json& goal_directives) {
  const std::string text =
      _format_epic_goals(goal_set, epic_text, epic_directives, goal_directives, true);
  const fs::path dir = fs::absolute(project_root / env::ZEMBLE_DIR);
  fs::create_directories(dir);
  const std::string base =
      _safe_epic_slug(goal_set.is_object() ? goal_set.value("slug", Json()) : Json());
  // Counter 0 gives "<slug>.md", then "<slug>_1.md" and so on; a reserved name is skipped by
  // moving on to the next counter.
  for (unsigned counter = 0;; ++counter) {
    const std::string name = base + (counter ? "_" + std::to_string(counter) : "") + ".md";
    if (reserved_name(name)) continue;
    // A false result means the name is taken, so the loop tries the next one.
    if (create_file_exclusive(dir / name, text)) return dir / name;
  }
}

}  // namespace zemble
