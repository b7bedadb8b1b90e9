#include "zemble/checkpoints_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "zemble/checkpoints.hpp"
#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::checkpoints_detail {
namespace {

std::shared_ptr<spdlog::logger> root_log() { return logger::get_logger("root"); }

constexpr int kMaxLinkHops = 40;

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) { ++i; continue; }
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
    else return false;
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return false;
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < lo || b > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

// Decodes valid UTF-8 at `i` (caller checked validity).
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw fs::filesystem_error("cannot open file", path,
                               std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
  }
  return ss.str();
}

std::vector<Json> parse_manifest(const fs::path& manifest_path, const std::string& text, bool strict) {
  if (!valid_utf8(text)) {
    throw std::runtime_error("checkpoint manifest '" + manifest_path.string() + "' is not valid UTF-8");
  }
  std::vector<Json> entries;
  for (const auto& line : py::splitlines(text)) {
    if (py::strip(line).empty()) continue;
    Json value;
    try {
      value = Json::parse(line);
    } catch (const Json::parse_error& e) {
      log_error("Invalid JSON in checkpoint manifest '" + manifest_path.string() + "': " + e.what());
      if (strict) throw;
      continue;
    }
    if (value.is_object()) entries.push_back(std::move(value));
  }
  return entries;
}

}  // namespace

void log_info(const std::string& line) { root_log()->info("{}", line); }
void log_warning(const std::string& line) { root_log()->warn("{}", line); }
void log_error(const std::string& line) { root_log()->error("{}", line); }

fs::path resolve_path(const fs::path& path) {
  const fs::path abs = path.is_absolute() ? path : fs::current_path() / path;
  std::deque<std::string> pending;
  for (auto& c : components(abs)) pending.push_back(std::move(c));
  fs::path result = "/";
  int hops = 0;
  while (!pending.empty()) {
    std::string comp = std::move(pending.front());
    pending.pop_front();
    if (comp == ".") continue;
    if (comp == "..") {
      result = result.parent_path();
      continue;
    }
    fs::path next = result / comp;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      result = std::move(next);  // a missing part is appended as written
      continue;
    }
    if (++hops > kMaxLinkHops) {
      throw fs::filesystem_error("symbolic link loop", path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) throw fs::filesystem_error("cannot read symbolic link", next, ec);
    if (target.is_absolute()) result = "/";
    auto parts = components(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
  }
  return result;
}

bool is_inside(const fs::path& resolved_path, const fs::path& resolved_root) {
  auto p = resolved_path.begin();
  for (auto r = resolved_root.begin(); r != resolved_root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == resolved_path.end() || *p != *r) return false;
  }
  return true;
}

fs::path checkpoints_root(const fs::path& project_root) {
  return project_root / env::ZEMBLE_DIR / "checkpoints";
}

bool _validate_checkpoint_location(const fs::path& checkpoint_path, const fs::path& project_root) {
  std::string error;
  try {
    const fs::path resolved = resolve_path(checkpoint_path);
    const fs::path root = resolve_path(project_root);
    if (is_inside(resolved, root)) return true;
    error = "'" + resolved.string() + "' is not inside '" + root.string() + "'";
  } catch (const fs::filesystem_error& e) {
    error = e.what();
  }
  log_warning("Skipping unsafe checkpoint path '" + checkpoint_path.string() + "': " + error);
  return false;
}

bool _validate_checkpoint_directory(const fs::path& dir, const fs::path& project_root) {
  if (!_validate_checkpoint_location(dir, project_root)) return false;
  std::error_code ec;
  return fs::is_directory(dir, ec);
}

std::string manifest_line(const std::string& relative_filepath, bool is_new) {
  std::string text = py::to_valid_utf8(relative_filepath);
  return py::dumps(py::Json{{"filepath", text}, {"is_new", is_new}});
}

void _append_manifest_entry(const fs::path& manifest_path, const std::string& relative_filepath,
                            bool is_new) {
  const std::string line = manifest_line(relative_filepath, is_new) + "\n";
  const int fd = ::open(manifest_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw fs::filesystem_error("cannot open checkpoint manifest", manifest_path,
                               std::error_code(errno, std::generic_category()));
  }
  const ssize_t n = ::write(fd, line.data(), line.size());
  const int write_errno = errno;
  const int close_rc = ::close(fd);
  if (n < 0 || static_cast<std::size_t>(n) != line.size() || close_rc != 0) {
    throw fs::filesystem_error("cannot append to checkpoint manifest", manifest_path,
                               std::error_code(n < 0 ? write_errno : EIO, std::generic_category()));
  }
}

bool is_regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::vector<Json> _read_manifest_entries(const fs::path& manifest_path) {
  if (!is_regular_file_at(manifest_path)) return {};
  std::string text;
  try {
    text = read_whole(manifest_path);
  } catch (const fs::filesystem_error& e) {
    log_error("Unable to read checkpoint manifest '" + manifest_path.string() + "': " + e.what());
    return {};
  }
  return parse_manifest(manifest_path, text, false);
}

std::vector<Json> read_manifest_entries_strict(const fs::path& manifest_path) {
  std::error_code ec;
  const auto st = fs::status(manifest_path, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && st.type() == fs::file_type::not_found)) return {};
  if (ec) throw fs::filesystem_error("cannot inspect checkpoint manifest", manifest_path, ec);
  if (!fs::is_regular_file(st)) {
    throw fs::filesystem_error("checkpoint manifest is not a regular file", manifest_path,
                               std::make_error_code(std::errc::invalid_argument));
  }
  return parse_manifest(manifest_path, read_whole(manifest_path), true);
}

bool _manifest_contains_filepath(const std::vector<Json>& entries, const std::string& relative_filepath) {
  for (const auto& e : entries) {
    auto it = e.find("filepath");
    if (it != e.end() && it->is_string() && it->get_ref<const std::string&>() == relative_filepath) return true;
  }
  return false;
}

std::vector<std::string> _unique_filepaths(const std::vector<std::string>& filepaths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& p : filepaths) {
    if (seen.insert(p).second) out.push_back(p);
  }
  return out;
}

void copy_with_metadata(const fs::path& src, const fs::path& dst) {
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) {
    throw fs::filesystem_error("cannot inspect file", src, std::error_code(errno, std::generic_category()));
  }
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
  std::error_code ec;
  fs::permissions(dst, static_cast<fs::perms>(st.st_mode & 07777), fs::perm_options::replace, ec);
  if (ec) throw fs::filesystem_error("cannot set permissions", dst, ec);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) {
    throw fs::filesystem_error("cannot set file times", dst, std::error_code(errno, std::generic_category()));
  }
}

bool _copy_file_to_checkpoint(const fs::path& project_root, const fs::path& checkpoint_files_dir,
                              const std::string& relative_filepath, bool keep_existing) {
  const auto checked = _validate_project_filepath(project_root, relative_filepath);
  if (!checked) return false;
  const auto& [normalized, source] = *checked;
  if (!is_regular_file_at(source)) return false;
  if (!_validate_checkpoint_directory(checkpoint_files_dir, project_root)) return false;
  try {
    const fs::path files_dir = resolve_path(checkpoint_files_dir);
    const fs::path dest = resolve_path(files_dir / normalized);
    if (!is_inside(dest, files_dir) || dest == files_dir) {
      log_warning("Skipping unsafe checkpoint destination '" + normalized + "': '" + dest.string() +
                  "' is not inside '" + files_dir.string() + "'");
      return false;
    }
    fs::create_directories(dest.parent_path());
    std::error_code ec;
    if (keep_existing && fs::exists(fs::symlink_status(dest, ec))) return true;
    copy_with_metadata(source, dest);
    return true;
  } catch (const fs::filesystem_error& e) {
    if (e.code() == std::errc::too_many_symbolic_link_levels) {
      log_warning("Skipping unsafe checkpoint destination '" + normalized + "': " + e.what());
    } else {
      log_error("Error copying file '" + normalized + "' to checkpoint: " + e.what());
    }
    return false;
  }
}

}  // namespace zemble::checkpoints_detail

namespace zemble {

using checkpoints_detail::is_inside;
using checkpoints_detail::resolve_path;

std::optional<std::pair<std::string, std::filesystem::path>> _validate_project_filepath(
    const std::filesystem::path& project_root, const std::string& relative_filepath) {
  namespace fs = std::filesystem;
  std::string error;
  try {
    if (relative_filepath.find('\0') != std::string::npos) {
      throw std::invalid_argument("embedded null byte");
    }
    const fs::path rel(relative_filepath);
    if (rel.is_absolute()) throw std::invalid_argument("absolute paths are not allowed");
    const fs::path root = resolve_path(project_root);
    const fs::path candidate = resolve_path(root / rel);
    if (!is_inside(candidate, root)) {
      throw std::invalid_argument("'" + candidate.string() + "' is not in the subpath of '" + root.string() + "'");
    }
    std::string normalized;
    auto c = candidate.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
      if (!r->empty()) ++c;
    }
    for (; c != candidate.end(); ++c) {
      if (c->empty()) continue;
      if (!normalized.empty()) normalized += '/';
      normalized += c->string();
    }
    if (normalized.empty()) throw std::invalid_argument("the project root is not a file path");
    return std::make_pair(normalized, candidate);
  } catch (const fs::filesystem_error& e) {
    error = e.what();
  } catch (const std::invalid_argument& e) {
    error = e.what();
  }
  checkpoints_detail::log_warning("Skipping unsafe checkpoint path '" + relative_filepath + "': " + error);
  return std::nullopt;
}

bool is_protected_project_path(const std::filesystem::path& project_root,
                               const std::filesystem::path& resolved_path) {
  try {
    const auto root = resolve_path(project_root);
    const auto target = resolve_path(resolved_path);
    return is_inside(target, resolve_path(root / ".git")) ||
           is_inside(target, resolve_path(root / env::ZEMBLE_DIR));
  } catch (const std::filesystem::filesystem_error&) {
    return true;  // cannot tell: treat as off limits
  }
}

}  // namespace zemble
