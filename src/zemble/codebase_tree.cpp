// The tree outline. The paths are sorted once with "/" ranked below every other byte, which is
// the order of their piece sequences (each piece by its bytes, so by code points, a piece before
// any longer piece it starts). A single pass then builds the nodes in drawing order, so folders
// and files come out mixed, upper case before lower case, without a map per folder.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "zemble/codebase.hpp"

namespace zemble {

namespace {

// Each piece is four columns wide: the tee marks a child with later siblings, the elbow the last
// child, the pipe carries an ancestor's vertical line, and the blank sits below a last child.
constexpr const char* _TEE = "├── ";
constexpr const char* _ELBOW = "└── ";
constexpr const char* _PIPE = "│   ";
constexpr const char* _BLANK = "    ";

// Nodes live in one vector and link by index, with -1 for none; last_child makes appending a child
// constant time. name views into the caller's path strings, so the nodes must not outlive those
// strings. One node can be a file and also have children when one path is a folder of another, as
// "a" and "a/b" are.
struct _TreeNode {
  std::string_view name;
  bool is_file = false;
  int first_child = -1;
  int last_child = -1;
  int next_sibling = -1;
  bool has_children() const { return first_child >= 0; }
};

// At the first differing byte '/' ranks lowest, so "a/b" sorts before "a-b" even though '-' is
// below '/' in plain byte order, and every path under folder "a" stays together. A piece that is a
// prefix of another sorts first, so "ab" comes before "abc".
bool _piece_order(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) continue;
    if (ca == '/') return true;
    if (cb == '/') return false;
    return ca < cb;
  }
  return a.size() < b.size();
}

// Nodes in drawing order; node 0 is the root.
std::vector<_TreeNode> _build_nodes(const std::vector<std::string>& unique_paths) {
  std::vector<std::string_view> sorted(unique_paths.begin(), unique_paths.end());
  std::sort(sorted.begin(), sorted.end(), _piece_order);
  std::vector<_TreeNode> nodes(1);
  nodes.reserve(unique_paths.size() * 2);
  // Sorted paths that share leading pieces are adjacent. For "src/a.py" followed by "src/b.py",
  // "src" matches open[1] and is reused, while "b.py" becomes a new child of it.
  std::vector<int> open = {0};  // the chain of nodes of the previous path, root first
  for (std::string_view path : sorted) {
    std::size_t depth = 1, start = 0;
    while (true) {
      std::size_t end = path.find('/', start);
      std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (depth < open.size() && nodes[open[depth]].name == piece) {
        // Same node as the previous path at this depth.
      } else {
        // Cutting open back to this depth drops the previous path's deeper nodes; no later path
        // returns to them, because sorting keeps the paths under a node contiguous.
        open.resize(depth);
        int parent = open.back();
        int index = static_cast<int>(nodes.size());
        nodes.push_back(_TreeNode{piece});
        if (nodes[parent].last_child >= 0) {
          nodes[nodes[parent].last_child].next_sibling = index;
        } else {
          nodes[parent].first_child = index;
        }
        nodes[parent].last_child = index;
        open.push_back(index);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
      ++depth;
    }
    // Here depth equals the path's piece count, so open is trimmed to exactly this path's chain
    // and its last node is marked as a file.
    open.resize(depth + 1);
    nodes[open.back()].is_file = true;
  }
  return nodes;
}

// A missing key and an empty summary both count as absent; an empty map skips the hash lookup.
const std::string* _lookup(const SummaryMap& map, const std::string& key) {
  if (map.empty()) return nullptr;
  auto it = map.find(key);
  if (it == map.end() || it->second.empty()) return nullptr;
  return &it->second;
}

// Lines are appended in drawing order. prefix and current_path are shared buffers: each is grown
// before a recursive call and cut back after it, so every call leaves them as it found them.
struct _Renderer {
  const std::vector<_TreeNode>& nodes;
  std::vector<std::string>& lines;
  bool include_summaries;
  const SummaryMaps& maps;

  void full(int node, std::string& prefix, std::string& current_path) {
    for (int c = nodes[node].first_child; c >= 0; c = nodes[c].next_sibling) {
      const _TreeNode& child = nodes[c];
      bool last = child.next_sibling < 0;
      std::size_t path_len = current_path.size();
      // current_path is only kept up when summaries are wanted, since it is used only for lookups;
      // a file key such as "src/a.py" matches SummaryMaps.files.
      if (include_summaries) {
        current_path.append(child.name);
        if (child.has_children()) current_path += '/';
      }
      std::string line;
      line.reserve(prefix.size() + child.name.size() + 8);
      line.append(prefix).append(last ? _ELBOW : _TEE).append(child.name);
      if (child.has_children()) line += '/';
      if (include_summaries && child.is_file) {
        if (const std::string* s = _lookup(maps.files, current_path)) line += ": " + _normalize_summary_text(*s);
      }
      lines.push_back(std::move(line));
      if (child.has_children()) {
        std::size_t prefix_len = prefix.size();
        prefix.append(last ? _BLANK : _PIPE);
        full(c, prefix, current_path);
        prefix.resize(prefix_len);
      }
      current_path.resize(path_len);
    }
  }

  // Each folder first gets one line counting its direct files, then its sub-folders. The count
  // line takes the elbow only when no sub-folder follows: three files and one sub-folder give "├──
  // 3 files" and then "└── sub/". No files gives "0 files".
  void folders_only(int node, std::string& prefix, std::string& current_path) {
    std::size_t files = 0;
    int last_dir = -1;
    for (int c = nodes[node].first_child; c >= 0; c = nodes[c].next_sibling) {
      if (nodes[c].is_file) ++files;
      if (nodes[c].has_children()) last_dir = c;
    }
    lines.push_back(prefix + (last_dir < 0 ? _ELBOW : _TEE) +
                    (files == 1 ? std::string("1 file") : std::to_string(files) + " files"));
    for (int c = nodes[node].first_child; c >= 0; c = nodes[c].next_sibling) {
      const _TreeNode& child = nodes[c];
      if (!child.has_children()) continue;
      // The last sub-folder is found through last_dir rather than next_sibling, because files can
      // follow it among the siblings.
      bool last = c == last_dir;
      std::size_t path_len = current_path.size();
      // Folder keys end in "/", matching SummaryMaps.folders keys such as "src/lib/".
      current_path.append(child.name).append("/");
      std::string line = prefix + (last ? _ELBOW : _TEE) + std::string(child.name) + "/";
      if (include_summaries) {
        if (const std::string* s = _lookup(maps.folders, current_path))
          line += " (" + _normalize_summary_text(*s) + ")";
      }
      lines.push_back(std::move(line));
      std::size_t prefix_len = prefix.size();
      prefix.append(last ? _BLANK : _PIPE);
      folders_only(c, prefix, current_path);
      prefix.resize(prefix_len);
      current_path.resize(path_len);
    }
  }
};

}  // namespace

std::vector<std::string> _dedupe_preserve_order(const std::vector<std::string>& paths) {
  // seen holds views into paths, which outlives the loop, so no text is copied except into out.
  std::unordered_set<std::string_view> seen;
  seen.reserve(paths.size());
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths)
    if (seen.insert(p).second) out.push_back(p);
  return out;
}

// Only "\n" is replaced, so a "\r\n" pair becomes "\r ".
std::string _normalize_summary_text(std::string_view summary) {
  std::string out(summary);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

std::vector<std::string> _render_tree(const std::vector<std::string>& unique_paths, bool folders_only,
                                      bool include_summaries, const SummaryMaps& maps) {
  std::vector<std::string> lines;
  // No paths give no lines at all, not even "./".
  if (unique_paths.empty()) return lines;
  std::vector<_TreeNode> nodes = _build_nodes(unique_paths);
  // The full view writes one line per non-root node plus "./".
  lines.reserve(nodes.size() + 1);
  lines.push_back("./");
  _Renderer r{nodes, lines, include_summaries, maps};
  std::string prefix, current_path;
  if (folders_only) {
    r.folders_only(0, prefix, current_path);
  } else {
    r.full(0, prefix, current_path);
  }
  return lines;
}

Awaitable<std::vector<std::string>> build_tree(std::vector<std::string> paths, bool folders_only,
                                               bool include_summaries) {
  // The paths are de-duplicated once here, and true tells _load_summary_maps not to do it again;
  // when loading fails it yields empty maps, and the tree is drawn without summaries.
  std::vector<std::string> unique_paths = _dedupe_preserve_order(paths);
  if (unique_paths.empty()) co_return std::vector<std::string>{};
  SummaryMaps maps;
  if (include_summaries) {
    // Made before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
    Awaitable<SummaryMaps> op = _load_summary_maps(unique_paths, true);
    maps = co_await std::move(op);
  }
  co_return _render_tree(unique_paths, folders_only, include_summaries, maps);
}

}  // namespace zemble
