/*
 * Lists one level of a project folder as text for the model. list_folder resolves the path against
 * the project root and refuses it if it leaves the root once symbolic links are resolved. It then
 * checks that the path is a directory, gathers its entries, drops those matched by the ignore-file
 * patterns and sorts folders first. The 1-based window is cut out and its summaries come from one
 * awaited lookup keyed by project-relative path. A header and one line per entry are then joined,
 * and failures before the lookup become "Error: ..." text.
 */
#include "zemble/ai/tools/list_folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "zemble/codebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"

namespace zemble::ai::tools {

namespace fs = std::filesystem;

namespace {

// One directory item: the bare name shown to the model, whether it is a folder, and its normalized
// project-relative path, which serves both for ignore matching and as the summary key (folders end
// in '/').
struct Entry {
  std::string name;
  bool is_dir = false;
  std::string rel_path;
};

// lexically_normal folds "." and "x/.." on the text alone, so links are not followed here;
// _is_inside_project resolves them.
fs::path _get_abs_path(const fs::path& project_root, const std::string& folder_path) {
  const fs::path given(folder_path);
  return (given.is_absolute() ? given : project_root / given).lexically_normal();
}

// weakly_canonical resolves links along the part of the path that exists, so a link leading
// outside the root is refused. The root itself gives "." and passes, "../q" starts with ".." and
// fails, and an empty result, where no relative path exists, fails too.
bool _is_inside_project(const fs::path& project_root, const fs::path& abs_folder_path) {
  const fs::path root = fs::weakly_canonical(fs::absolute(project_root));
  const fs::path resolved = fs::weakly_canonical(abs_folder_path);
  const fs::path rel = resolved.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

std::optional<std::string> _validate_directory(const fs::path& abs_folder_path,
                                               const std::string& folder_path) {
  std::error_code ec;
  const auto st = fs::status(abs_folder_path, ec);
  if (ec || !fs::exists(st)) return "Error: Directory '" + folder_path + "' does not exist.";
  if (!fs::is_directory(st)) return "Error: '" + folder_path + "' is not a directory.";
  return std::nullopt;
}

// A missing file, or a failed existence check, adds no patterns; other read failures throw
// filesystem_error, which list_folder reports as "Cannot list". Lines keep their '\n', and the
// last line may lack one.
std::vector<std::string> _read_ignore_file(const fs::path& project_root,
                                           const std::string& ignore_file) {
  const fs::path p =
      fs::path(ignore_file).is_absolute() ? fs::path(ignore_file) : project_root / ignore_file;
  std::error_code ec;
  if (!fs::exists(p, ec)) return {};
  // A folder of that name opens as a stream on Linux and reads as nothing: it is a failure too.
  if (fs::is_directory(p, ec))
    throw fs::filesystem_error("cannot read ignore file", p,
                               std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(p, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("cannot read ignore file", p,
                               std::make_error_code(std::errc::permission_denied));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad())
    throw fs::filesystem_error("cannot read ignore file", p,
                               std::make_error_code(std::errc::io_error));
  std::string text = ss.str();
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

// The lines of every text entry of "ignore_files" are concatenated in order. A missing or
// non-object config, or a missing or non-list key, gives no patterns. Stripping '\r' as well makes
// CRLF files give the same patterns.
std::vector<std::string> _get_ignore_patterns() {
  const ProjectState& ps = get_project_state();
  std::vector<std::string> patterns;
  if (!ps.project_config || !ps.project_config->is_object()) return patterns;
  auto it = ps.project_config->find("ignore_files");
  if (it == ps.project_config->end() || !it->is_array()) return patterns;
  for (const auto& name : *it) {
    if (!name.is_string()) continue;
    for (auto& line : _read_ignore_file(ps.project_root, name.get<std::string>())) {
      // A line end is never part of a pattern.
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      patterns.push_back(std::move(line));
    }
  }
  return patterns;
}

// Backslashes become slashes, empty and "." pieces are dropped, ".." is kept, and folders get one
// trailing '/'. Example: "./src//a\b" as a folder gives "src/a/b/".
std::string _normalize_path(std::string path, bool is_dir) {
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string piece = path.substr(pos, slash - pos);
    if (!piece.empty() && piece != ".") {
      if (!out.empty()) out += '/';
      out += piece;
    }
    pos = slash + 1;
  }
  if (is_dir) out += '/';
  return out;
}

// Paths are taken relative to the project root, not the listed folder, so patterns see full
// project paths. An is_directory error counts the item as a file. Names compare by bytes, so "B"
// sorts before "a". Iterator failures throw to list_folder.
std::vector<Entry> _get_sorted_entries(const fs::path& abs_folder_path) {
  const fs::path root = get_project_state().project_root;
  const std::vector<std::string> patterns = _get_ignore_patterns();
  std::vector<Entry> entries;
  for (const auto& item : fs::directory_iterator(abs_folder_path)) {
    std::error_code ec;
    const bool is_dir = fs::is_directory(item.path(), ec);
    const std::string rel =
        _normalize_path(item.path().lexically_relative(root).generic_string(), is_dir);
    if (match_file_pattern(rel, patterns)) continue;
    entries.push_back(Entry{item.path().filename().string(), is_dir, rel});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return entries;
}

std::string _get_header(const std::string& folder_path, bool is_full, long long start,
                        long long actual_end) {
  // Trailing slashes are trimmed and one added, so "src" and "src//" both show as "src/". A
  // partial example: "Listing entries 3 to 10 of src/: \n".
  std::string display = folder_path;
  while (!display.empty() && display.back() == '/') display.pop_back();
  display += '/';
  if (is_full) return "Listing of " + display + ": \n";
  return fmt::format("Listing entries {} to {} of {}: \n", start, actual_end, display);
}

std::string _format_entry(const std::string& name, bool is_dir, const std::string* summary) {
  std::string line = "- " + name + (is_dir ? "/" : "");
  if (summary && !summary->empty()) line += " - " + *summary;
  return line;
}

}  // namespace

Awaitable<std::string> list_folder(std::string folder_path, long long start, long long end) {
  logger::get_logger("root")->info("[TOOL] list_folder({}, {}, {})", folder_path, start, end);
  if (start < 1) start = 1;  // nothing before the first entry is ever shown
  // start is clamped first, so start=0, end=0 reports that 'end' (0) cannot be less than 'start'
  // (1).
  if (end < start)
    co_return fmt::format("Error: 'end' ({}) cannot be less than 'start' ({}).", end, start);
  std::vector<Entry> window;
  bool is_full = false;
  long long actual_end = 0;
  try {
    const fs::path root = get_project_state().project_root;
    const fs::path abs = _get_abs_path(root, folder_path);
    if (!_is_inside_project(root, abs))
      co_return "Error: Directory '" + folder_path + "' is outside the project root.";
    if (auto err = _validate_directory(abs, folder_path)) co_return *err;
    std::vector<Entry> entries = _get_sorted_entries(abs);
    const long long n = static_cast<long long>(entries.size());
    // An empty folder with start 1 is allowed: actual_end is 0, is_full is true, and only the
    // "Listing of" header comes back. With 10 entries, start 3 and end 500, actual_end is 10,
    // is_full is false, and indices 2..9 are taken.
    if (start > n && !(n == 0 && start == 1))
      co_return fmt::format("Error: 'start' ({}) exceeds total entries ({}).", start, n);
    actual_end = std::min(end, n);
    is_full = start == 1 && actual_end == n;
    for (long long i = start; i <= actual_end; ++i) window.push_back(std::move(entries[i - 1]));
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    co_return "Error: Cannot list '" + folder_path + "': " + e.what();
  }
  std::vector<std::string> paths;
  for (const auto& e : window) paths.push_back(e.rel_path);
  // Awaited from a named local: g++ 12 destroys temporaries of a co_await expression twice.
  Awaitable<SummaryMaps> load = _load_summary_maps(std::move(paths));
  const SummaryMaps maps = co_await std::move(load);
  std::string out = _get_header(folder_path, is_full, start, actual_end);
  for (std::size_t i = 0; i < window.size(); ++i) {
    const Entry& e = window[i];
    // Folders and files are looked up in separate maps; lines are joined by '\n' with none after
    // the last.
    const auto& map = e.is_dir ? maps.folders : maps.files;
    auto it = map.find(e.rel_path);
    if (i) out += '\n';
    out += _format_entry(e.name, e.is_dir, it == map.end() ? nullptr : &it->second);
  }
  co_return out;
}

}  // namespace zemble::ai::tools
