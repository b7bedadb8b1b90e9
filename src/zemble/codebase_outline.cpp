/*
 * Builds the Markdown outline that prompts carry. codebase_outline filters the paths through focus
 * and ignore matchers, sorts them and passes them to _build_structure_string, which draws the tree
 * with summaries through build_tree and switches to the folders-only view above MAX_FILES paths.
 * When target files are given, their stored records are read with read_codebase_summaries and
 * rendered into per-file sections by _build_summaries_string. Records are checked while they are
 * rendered: a truthy non-text summary, dependency or function summary, a truthy non-list field, or
 * a function that is not a record throws ZembleError, and the error propagates to the caller.
 */
#include "zemble/codebase_outline.hpp"

#include <algorithm>
#include <map>

#include "zemble/codebase.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/read_codebase_summaries.hpp"
#include "zemble/support/gitignore.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble {

namespace {

using Json = nlohmann::ordered_json;


// The usual text form of a stored value.
std::string _text_form(const Json& v) {
  // Texts come back unchanged, booleans and null in their Python spelling, floats through
  // py::format_float, and every other value (integers, lists, records) in its py::dumps form.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  if (v.is_number_float()) return py::format_float(v.get<double>());
  return py::dumps(v);
}

// A text that is present and holds something other than white space; a truthy non-text value is
// a malformed record.
bool _has_text(const Json& v, const char* what) {
  // A value that py::truthy rejects counts as absent before any type check, so only a truthy
  // non-text value throws; text made only of white space also counts as absent.
  if (!py::truthy(v)) return false;
  if (!v.is_string()) throw ZembleError(std::string("Stored summary has a non-text ") + what);
  return !py::strip(v.get_ref<const std::string&>()).empty();
}

// A missing key yields a reference to one function-local static null, so callers can test is_null
// without copying; that reference stays valid for the life of the program.
const Json& _get(const Json& record, const char* key) {
  static const Json null_value;
  auto it = record.find(key);
  return it == record.end() ? null_value : *it;
}

// Null, a missing key and any falsy non-array all give an empty array, so a field such as
// "dependencies": "" reads as no list; a truthy non-array throws; an array is returned as a copy.
Json _list(const Json& record, const char* key) {
  const Json& v = _get(record, key);
  if (v.is_null()) return Json::array();
  if (!v.is_array()) {
    if (!py::truthy(v)) return Json::array();
    throw ZembleError(std::string("Stored summary has a non-list ") + key);
  }
  return v;
}

// Sections follow std::map order, so they come out sorted by path whatever the order of
// target_files. A record that is not an object, or is empty, gets only "No summary data
// available."; each other record gets a heading, a summary, dependencies, functions and an
// optional line count, then an empty element that ends the section.
std::string _build_summaries_string(const std::map<std::string, Json>& summaries_subset) {
  std::vector<std::string> el;
  for (const auto& [path, record] : summaries_subset) {
    if (!record.is_object() || record.empty()) {
      el.push_back("\n## " + path + "\nNo summary data available.");
      continue;
    }
    el.push_back("\n## " + path);
    const Json& summary = _get(record, "summary");
    if (_has_text(summary, "summary")) {
      el.push_back("\n**File Summary**:");
      el.push_back(summary.get<std::string>());
    } else {
      el.push_back("\n**File Summary**: Not provided.");
    }
    // An absent or empty list prints "None listed."; a list whose every entry is skipped for being
    // falsy or blank prints "None specified." instead.
    Json deps = _list(record, "dependencies");
    if (!deps.empty()) {
      el.push_back("\n**Dependencies**:");
      std::size_t selected = 0;
      for (const auto& d : deps) {
        if (!_has_text(d, "dependency")) continue;
        el.push_back("  - " + d.get<std::string>());
        ++selected;
      }
      if (!selected) el.push_back("  None specified.");
    } else {
      el.push_back("\n**Dependencies**: None listed.");
    }
    Json functions = _list(record, "functions");
    if (!functions.empty()) {
      el.push_back("\n**Functions:**");
      std::size_t selected = 0;
      for (const auto& fn : functions) {
        if (!fn.is_object()) throw ZembleError("Stored summary has a function that is not a record");
        const Json& name = _get(fn, "name");
        // Entries with a falsy name are skipped without error; the name goes through _text_form,
        // so a numeric name still prints.
        if (!py::truthy(name)) continue;
        const Json& fn_summary = _get(fn, "summary");
        std::string text = _has_text(fn_summary, "function summary") ? fn_summary.get<std::string>()
                                                                     : "No summary provided.";
        el.push_back("  - **" + _text_form(name) + "**: " + text);
        ++selected;
      }
      if (!selected) el.push_back("  None listed or all unnamed.");
    } else {
      el.push_back("\n**Functions:** None listed.");
    }
    const Json& num_lines = _get(record, "num_lines");
    // Only a missing or null num_lines is left out; an explicit 0 still prints.
    if (!num_lines.is_null()) el.push_back("\n**Num Lines**: " + _text_form(num_lines));
    el.push_back("");
  }
  std::string out;
  // Every section element starts with "\n", so joining with "\n" leaves blank lines between
  // sections; the leading line feeds of the first heading are then stripped, and an empty subset
  // yields empty text.
  for (std::size_t i = 0; i < el.size(); ++i) {
    if (i) out += '\n';
    out += el[i];
  }
  std::size_t lead = out.find_first_not_of('\n');
  return lead == std::string::npos ? std::string() : out.substr(lead);
}

Awaitable<std::string> _build_structure_string(std::vector<std::string> file_list) {
  // Strictly more than MAX_FILES switches views: 5000 paths give the full tree, 5001 the
  // folders-only view. Summaries are always requested.
  bool folders_only = file_list.size() > MAX_FILES;
  // Operations are made before their co_await: g++ 12 may destroy temporaries of a co_await
  // expression twice.
  Awaitable<std::vector<std::string>> op = build_tree(std::move(file_list), folders_only, true);
  auto tree = co_await std::move(op);
  // When file_list is empty, build_tree returns no lines, so the result is the heading alone.
  std::string out = "# Codebase File Structure";
  for (const auto& line : tree) {
    out += '\n';
    out += line;
  }
  co_return out;
}

}  // namespace

Awaitable<std::string> codebase_outline(std::vector<std::string> file_list,
                                        std::optional<std::vector<std::string>> target_files,
                                        std::optional<std::vector<std::string>> focus,
                                        std::optional<std::vector<std::string>> ignore) {
  std::vector<std::string> filtered;
  filtered.reserve(file_list.size());
  // One matcher per list for the whole call: the same verdicts as should_include/should_ignore.
  std::optional<support::GitIgnore> focus_set, ignore_set;
  // An empty focus or ignore list is treated like an absent one, so an empty focus lets every path
  // through here.
  if (focus && !focus->empty()) focus_set.emplace(*focus);
  if (ignore && !ignore->empty()) ignore_set.emplace(*ignore);
  for (auto& path : file_list) {
    // A path is kept when it matches the focus (if any) and does not match the ignore list (if
    // any); kept paths are moved out of file_list.
    if (focus_set && !match_file_pattern(path, *focus_set)) continue;
    if (ignore_set && match_file_pattern(path, *ignore_set)) continue;
    filtered.push_back(std::move(path));
  }
  std::sort(filtered.begin(), filtered.end());
  Awaitable<std::string> structure = _build_structure_string(std::move(filtered));
  std::string text = co_await std::move(structure);
  if (target_files && !target_files->empty()) {
    text += "\n\n# Detailed File Summaries\n";
    Awaitable<SummaryRecords> read = read_codebase_summaries(*target_files);
    auto summaries = co_await std::move(read);
    std::map<std::string, Json> subset;
    // Each target gets one entry; a target with no stored record maps to an empty object and
    // renders as "No summary data available.", and a repeated target keeps its first entry because
    // emplace does not overwrite.
    for (const auto& path : *target_files) {
      auto it = summaries.find(path);
      subset.emplace(path, it != summaries.end() ? it->second : Json::object());
    }
    std::string details = _build_summaries_string(subset);
    // The heading already ends in a line feed, so this extra one leaves a blank line before the
    // first section.
    if (!details.empty()) text += "\n" + details;
  }
  co_return text;
}

}  // namespace zemble
