// The tree outline. Children are kept in std::map, whose std::string order is the order of the
// names' bytes (so of their code points): upper case before lower case, files and folders mixed.
#include <map>
#include <memory>
#include <unordered_set>

#include "zemble/codebase.hpp"

namespace zemble {

namespace {

constexpr const char* _TEE = "├── ";
constexpr const char* _ELBOW = "└── ";
constexpr const char* _PIPE = "│   ";
constexpr const char* _BLANK = "    ";

struct _TreeNode {
  std::map<std::string, std::unique_ptr<_TreeNode>> children;
  bool is_file = false;
};

void _insert_file_path(_TreeNode& root, std::string_view path) {
  _TreeNode* node = &root;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    auto& slot = node->children[std::string(piece)];
    if (!slot) slot = std::make_unique<_TreeNode>();
    node = slot.get();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  node->is_file = true;
}

const std::string* _lookup(const SummaryMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.empty()) return nullptr;
  return &it->second;
}

struct _Renderer {
  std::vector<std::string>& lines;
  bool include_summaries;
  const SummaryMaps& maps;

  void full(const _TreeNode& node, const std::string& prefix, const std::string& current_path) {
    std::size_t i = 0, n = node.children.size();
    for (const auto& [name, child] : node.children) {
      bool last = ++i == n;
      bool has_children = !child->children.empty();
      std::string child_path = current_path + name;
      if (has_children) child_path += '/';
      std::string line = prefix + (last ? _ELBOW : _TEE) + name;
      if (has_children) line += '/';
      if (include_summaries && child->is_file) {
        if (const std::string* s = _lookup(maps.files, child_path)) line += ": " + _normalize_summary_text(*s);
      }
      lines.push_back(std::move(line));
      if (has_children) full(*child, prefix + (last ? _BLANK : _PIPE), child_path);
    }
  }

  void folders_only(const _TreeNode& node, const std::string& prefix, const std::string& current_path) {
    std::vector<std::pair<const std::string*, const _TreeNode*>> directories;
    std::size_t files = 0;
    for (const auto& [name, child] : node.children) {
      if (child->is_file) ++files;
      if (!child->children.empty()) directories.emplace_back(&name, child.get());
    }
    lines.push_back(prefix + (directories.empty() ? _ELBOW : _TEE) +
                    (files == 1 ? std::string("1 file") : std::to_string(files) + " files"));
    for (std::size_t i = 0; i < directories.size(); ++i) {
      bool last = i + 1 == directories.size();
      const auto& [name, child] = directories[i];
      std::string folder_path = current_path + *name + "/";
      std::string line = prefix + (last ? _ELBOW : _TEE) + *name + "/";
      if (include_summaries) {
        if (const std::string* s = _lookup(maps.folders, folder_path))
          line += " (" + _normalize_summary_text(*s) + ")";
      }
      lines.push_back(std::move(line));
      folders_only(*child, prefix + (last ? _BLANK : _PIPE), folder_path);
    }
  }
};

}  // namespace

std::vector<std::string> _dedupe_preserve_order(const std::vector<std::string>& paths) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(paths.size());
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths)
    if (seen.insert(p).second) out.push_back(p);
  return out;
}

std::string _normalize_summary_text(std::string_view summary) {
  std::string out(summary);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

std::vector<std::string> _render_tree(const std::vector<std::string>& unique_paths, bool folders_only,
                                      bool include_summaries, const SummaryMaps& maps) {
  std::vector<std::string> lines;
  if (unique_paths.empty()) return lines;
  _TreeNode root;
  for (const auto& p : unique_paths) _insert_file_path(root, p);
  lines.push_back("./");
  _Renderer r{lines, include_summaries, maps};
  if (folders_only) {
    r.folders_only(root, "", "");
  } else {
    r.full(root, "", "");
  }
  return lines;
}

Awaitable<std::vector<std::string>> build_tree(std::vector<std::string> paths, bool folders_only,
                                               bool include_summaries) {
  std::vector<std::string> unique_paths = _dedupe_preserve_order(paths);
  if (unique_paths.empty()) co_return std::vector<std::string>{};
  SummaryMaps maps;
  if (include_summaries) {
    // Made before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
    Awaitable<SummaryMaps> op = _load_summary_maps(unique_paths);
    maps = co_await std::move(op);
  }
  co_return _render_tree(unique_paths, folders_only, include_summaries, maps);
}

}  // namespace zemble
