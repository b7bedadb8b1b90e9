/*
 * The storage layer under checkpoints. It resolves paths by following symbolic links by hand,
 * caches lstat results, and checks containment and protected places against a resolved project
 * root. It also writes and reads the JSONL manifest, keeps the owner marker holding a process id,
 * and copies files with their mode and times. ProjectPaths resolves the root, its .git and
 * zemble's folder once. Its links() cache is shared by validate, is_protected, make_folders and
 * CheckpointFiles::save, and whoever creates or deletes a path reports it through LinkCache::made
 * so later lookups stay true without another lstat.
 */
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
#include "zemble/support/charset.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::checkpoints_detail {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr const char* kHexMember = "filepath_hex";

// Named parts only: the root "/" and empty parts are dropped, while "." and ".." stay for
// resolve_path; "/a/./b" gives {"a", ".", "b"}.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

// An open failure carries errno when one is set, else EIO; a stream failure while reading is
// reported as io_error.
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

// The bytes of a "filepath_hex" member, or nullopt when it is not well-formed hex.
std::optional<std::string> from_hex(const std::string& hex) {
  // Odd lengths are refused; below, only digits and lowercase a-f pass, which is the alphabet
  // manifest_line writes.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (const char ch : {hex[i], hex[i + 1]}) {
      v <<= 4;
      if (ch >= '0' && ch <= '9')
        v |= ch - '0';
      else if (ch >= 'a' && ch <= 'f')
        v |= ch - 'a' + 10;
      else
        return std::nullopt;
    }
    out += static_cast<char>(v);
  }
  return out;
}

// Blank lines are skipped. Bad JSON is logged, then thrown when strict or dropped otherwise.
// Non-object values are dropped silently. A decodable "filepath_hex" replaces "filepath" with the
// raw bytes, so later comparisons see the path exactly as the tool received it.
void parse_line(const fs::path& manifest_path, const std::string& line, bool strict,
                std::vector<Json>& entries) {
  if (py::strip(line).empty()) return;
  Json value;
  try {
    value = Json::parse(line);
  } catch (const Json::parse_error& e) {
    log_error("Invalid JSON in checkpoint manifest '" + manifest_path.string() + "': " + e.what());
    if (strict) throw;
    return;
  }
  if (!value.is_object()) return;
  auto hex = value.find(kHexMember);
  if (hex != value.end() && hex->is_string()) {
    if (auto bytes = from_hex(hex->get<std::string>())) value["filepath"] = *bytes;
  }
  entries.push_back(std::move(value));
}

// A damaged line (a torn append, stray bytes) costs that line only: the others still count.
std::vector<Json> parse_manifest(const fs::path& manifest_path, const std::string& text,
                                 bool strict) {
  std::vector<Json> entries;
  std::size_t start = 0;
  // The text is cut at '\n' first, so each piece is checked for UTF-8 alone and one damaged piece
  // cannot spoil its neighbours; a final '\n' adds no empty piece because start then equals the
  // size.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece(text.data() + start, end - start);
    start = end + 1;
    if (!web::is_valid_utf8(piece)) {
      const std::string what =
          "checkpoint manifest '" + manifest_path.string() + "' has a line that is not valid UTF-8";
      log_error("Invalid JSON in checkpoint manifest '" + manifest_path.string() +
                "': a line is not valid UTF-8");
      if (strict) throw std::runtime_error(what);
      continue;
    }
    // A piece holding other line breaks that py::splitlines recognises can yield several entries.
    for (const auto& line : py::splitlines(piece)) parse_line(manifest_path, line, strict, entries);
  }
  return entries;
}

}  // namespace

// The text goes in as the argument of "{}", so braces inside paths are never read as format
// fields.
void log_info(const std::string& line) { logger::root_log()->info("{}", line); }
void log_warning(const std::string& line) { logger::root_log()->warn("{}", line); }
void log_error(const std::string& line) { logger::root_log()->error("{}", line); }

// Memoised lstat keyed by the native path string. A path lstat cannot see is cached with a zeroed
// stat, which callers read as type 0, missing. A link also stores its target; if readlink fails,
// the entry is erased so a later call retries, and the error is thrown.
const PathEntry& LinkCache::lookup(const fs::path& path) {
  auto [it, inserted] = seen_.try_emplace(path.native());
  if (!inserted) return it->second;
  PathEntry& e = it->second;
  if (::lstat(path.c_str(), &e.st) != 0) {
    e.st = {};
    return e;
  }
  e.type = e.st.st_mode & S_IFMT;
  if (S_ISLNK(e.st.st_mode)) {
    std::error_code ec;
    e.link = fs::read_symlink(path, ec);
    if (ec) {
      seen_.erase(it);
      throw fs::filesystem_error("cannot read symbolic link", path, ec);
    }
  }
  return e;
}

// Called after the caller itself created (S_IFREG, S_IFDIR) or deleted (0) a path: the entry is
// reset, dropping any stale stat or link target.
void LinkCache::made(const fs::path& path, mode_t type) {
  PathEntry& e = seen_[path.native()];
  e = PathEntry{};
  e.type = type;
}

// Like realpath, but missing parts are allowed and kept as written. Pending components sit in a
// deque, and a link's target parts are pushed to its front so they are resolved in turn. ".."
// trims the result lexically, which is sound because the result never holds a link. Example:
// /p/l/x with l -> ../q: result /p, pending becomes "..", "q", "x", giving /q/x.
fs::path resolve_path(const fs::path& path, LinkCache* cache) {
  // Relative paths are anchored at the current working directory.
  const fs::path abs = path.is_absolute() ? path : fs::current_path() / path;
  std::deque<std::string> pending;
  for (auto& c : components(abs)) pending.push_back(std::move(c));
  fs::path result = "/";
  int hops = 0;
  LinkCache local;
  // Without a caller's cache, a cache lasting only this call is used.
  LinkCache& links = cache ? *cache : local;
  while (!pending.empty()) {
    std::string comp = std::move(pending.front());
    pending.pop_front();
    if (comp == ".") continue;
    if (comp == "..") {
      result = result.parent_path();
      continue;
    }
    fs::path next = result / comp;
    const PathEntry& entry = links.lookup(next);
    if (!entry.link) {
      result = std::move(next);  // a missing part is appended as written
      continue;
    }
    // More than kMaxLinkHops followed links, across the whole path, throws
    // too_many_symbolic_link_levels.
    if (++hops > kMaxLinkHops) {
      throw fs::filesystem_error("symbolic link loop", path,
                                 std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const fs::path target = *entry.link;
    // An absolute target restarts from "/"; a relative one continues from the link's parent, which
    // is the current result.
    if (target.is_absolute()) result = "/";
    auto parts = components(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
  }
  return result;
}

// A component-wise prefix test on resolved paths, so /proj2 is not inside /proj, and the root
// itself counts as inside. Empty root components, as from a trailing slash, are skipped.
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

// When resolution fails, root_ is cleared and the message kept: validate then refuses every path
// with that message, and is_protected treats everything as protected.
ProjectPaths::ProjectPaths(const fs::path& project_root) {
  try {
    root_ = resolve(project_root);
    git_dir_ = resolve(root_ / ".git");
    zemble_dir_ = resolve(root_ / env::ZEMBLE_DIR);
  } catch (const fs::filesystem_error& e) {
    root_.clear();
    root_error_ = e.what();
  }
}

// Embedded NUL bytes and absolute paths are refused. The path is resolved under the root and must
// stay inside it, and the normalized form is what remains after the root's parts, joined with '/'.
// Example: root /p and "a/../b//c" resolve to /p/b/c, giving "b/c". Errors become a warning and
// nullopt.
std::optional<std::pair<std::string, fs::path>> ProjectPaths::validate(
    const std::string& relative_filepath) {
  std::string error;
  try {
    if (relative_filepath.find('\0') != std::string::npos) {
      throw std::invalid_argument("embedded null byte");
    }
    const fs::path rel(relative_filepath);
    if (rel.is_absolute()) throw std::invalid_argument("absolute paths are not allowed");
    if (root_.empty()) throw std::invalid_argument(root_error_);
    const fs::path candidate = resolve(root_ / rel);
    if (!is_inside(candidate, root_)) {
      throw std::invalid_argument("'" + candidate.string() + "' is not in the subpath of '" +
                                  root_.string() + "'");
    }
    std::string normalized;
    // Skips exactly as many parts of the candidate as the root has non-empty ones; is_inside has
    // already shown that they match.
    auto c = candidate.begin();
    for (auto r = root_.begin(); r != root_.end(); ++r) {
      if (!r->empty()) ++c;
    }
    for (; c != candidate.end(); ++c) {
      if (c->empty()) continue;
      if (!normalized.empty()) normalized += '/';
      normalized += c->string();
    }
    // A path resolving to the root itself, such as "." or "a/..", is not a file path.
    if (normalized.empty()) throw std::invalid_argument("the project root is not a file path");
    return std::make_pair(normalized, candidate);
  } catch (const fs::filesystem_error& e) {
    error = e.what();
  } catch (const std::invalid_argument& e) {
    error = e.what();
  }
  log_warning("Skipping unsafe checkpoint path '" + relative_filepath + "': " + error);
  return std::nullopt;
}

// The path is resolved again, so a link in its last part is judged by where it leads. Any ".git"
// part below the root protects the path, and a resolution error counts as protected.
bool ProjectPaths::is_protected(const fs::path& resolved_path) {
  if (root_.empty()) return true;  // cannot tell: treat as off limits
  try {
    const fs::path target = resolve(resolved_path);
    if (is_inside(target, root_)) {
      // Any repository's folder, nested ones included: its config can name programs git runs.
      auto c = target.begin();
      for (auto r = root_.begin(); r != root_.end(); ++r) {
        if (!r->empty()) ++c;
      }
      for (; c != target.end(); ++c) {
        if (*c == ".git") return true;
      }
    }
    // git_dir_ is resolved, so when the root's .git is a link, its target outside the project is
    // protected too.
    return is_inside(target, git_dir_) || is_inside(target, zemble_dir_);
  } catch (const fs::filesystem_error&) {
    return true;
  }
}

// Each call resolves both paths with a fresh cache and judges them by where they really lead.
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
  // fs::is_directory follows a final link, whose destination the location check has already kept
  // inside the project.
  return fs::is_directory(dir, ec);
}

// A path that is valid UTF-8 is stored as it is. Otherwise "filepath" gets py::to_valid_utf8's
// form, and the exact bytes go in lowercase hex, e.g. byte 0xFF becomes "ff", which from_hex turns
// back into the same bytes.
std::string manifest_line(const std::string& relative_filepath, bool is_new) {
  if (web::is_valid_utf8(relative_filepath)) {
    return py::dumps(py::Json{{"filepath", relative_filepath}, {"is_new", is_new}});
  }
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : relative_filepath) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return py::dumps(py::Json{
      {"filepath", py::to_valid_utf8(relative_filepath)}, {"is_new", is_new}, {kHexMember, hex}});
}

// One open with O_APPEND and one write, so the text lands at the end of the file. Empty text only
// creates the file. A short write or a failed close throws, with EIO unless the write itself set
// errno.
void append_manifest_lines(const fs::path& manifest_path, const std::string& lines) {
  const int fd = ::open(manifest_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw fs::filesystem_error("cannot open checkpoint manifest", manifest_path,
                               std::error_code(errno, std::generic_category()));
  }
  const ssize_t n = lines.empty() ? 0 : ::write(fd, lines.data(), lines.size());
  // Saved before close, which may change errno.
  const int write_errno = errno;
  const int close_rc = ::close(fd);
  if (n < 0 || static_cast<std::size_t>(n) != lines.size() || close_rc != 0) {
    throw fs::filesystem_error("cannot append to checkpoint manifest", manifest_path,
                               std::error_code(n < 0 ? write_errno : EIO, std::generic_category()));
  }
}

void _append_manifest_entry(const fs::path& manifest_path, const std::string& relative_filepath,
                            bool is_new) {
  append_manifest_lines(manifest_path, manifest_line(relative_filepath, is_new) + "\n");
}

// Truncates any previous marker. read_owner_marker gives nullopt for a missing, unparsable or
// non-positive marker, which the start-up clean-up reads as released.
void write_owner_marker(const fs::path& checkpoint_dir) {
  const fs::path marker = checkpoint_dir / CHECKPOINT_OWNER_FILE;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << ::getpid() << "\n";
  if (!out.flush()) {
    throw fs::filesystem_error("cannot write", marker, std::make_error_code(std::errc::io_error));
  }
}

std::optional<long> read_owner_marker(const fs::path& checkpoint_dir) {
  std::ifstream in(checkpoint_dir / CHECKPOINT_OWNER_FILE, std::ios::binary);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  return pid;
}

bool is_regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Lenient: a missing or non-regular manifest, or a read failure (logged), gives no entries, and
// damaged lines are dropped.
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

// Strict: only absence counts as empty. A stat error, a non-regular manifest, a read failure, bad
// JSON or bad UTF-8 throws, so the revert can report failure.
std::vector<Json> read_manifest_entries_strict(const fs::path& manifest_path) {
  std::error_code ec;
  const auto st = fs::status(manifest_path, ec);
  if (ec == std::errc::no_such_file_or_directory || (!ec && st.type() == fs::file_type::not_found))
    return {};
  if (ec) throw fs::filesystem_error("cannot inspect checkpoint manifest", manifest_path, ec);
  if (!fs::is_regular_file(st)) {
    throw fs::filesystem_error("checkpoint manifest is not a regular file", manifest_path,
                               std::make_error_code(std::errc::invalid_argument));
  }
  return parse_manifest(manifest_path, read_whole(manifest_path), true);
}

// Exact byte comparison with each string "filepath", after hex decoding; entries without a string
// "filepath" never match.
bool _manifest_contains_filepath(const std::vector<Json>& entries,
                                 const std::string& relative_filepath) {
  for (const auto& e : entries) {
    auto it = e.find("filepath");
    if (it != e.end() && it->is_string() && it->get_ref<const std::string&>() == relative_filepath)
      return true;
  }
  return false;
}

// Keeps the first occurrence of each path, in input order.
std::vector<std::string> _unique_filepaths(const std::vector<std::string>& filepaths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& p : filepaths) {
    if (seen.insert(p).second) out.push_back(p);
  }
  return out;
}

// Creates missing folders from the top down by recursion. An existing folder, or a link leading to
// one, ends the walk, and any other existing type throws not_a_directory. An EEXIST from a
// concurrent mkdir is accepted when a folder now stands there.
void make_folders(const fs::path& dir, LinkCache& cache) {
  if (dir.empty() || dir == dir.root_path()) return;
  const PathEntry& e = cache.lookup(dir);
  if (e.type == S_IFDIR) return;
  std::error_code ec;
  // A link: the file system follows it; resolution has already checked where it leads.
  if (e.type == S_IFLNK && fs::is_directory(dir, ec)) return;
  if (e.type != 0) {
    throw fs::filesystem_error("cannot create directory", dir,
                               std::make_error_code(std::errc::not_a_directory));
  }
  make_folders(dir.parent_path(), cache);
  if (::mkdir(dir.c_str(), 0777) != 0) {
    const int err = errno;
    if (!(err == EEXIST && fs::is_directory(dir, ec))) {
      throw fs::filesystem_error("cannot create directory", dir,
                                 std::error_code(err, std::generic_category()));
    }
  }
  cache.made(dir, S_IFDIR);
}

namespace {

// Closes the descriptor when copy_failed throws.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void copy_failed(const char* what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

}  // namespace

// Copies the bytes through copy_file_range until it returns 0. When the kernel refuses (EXDEV,
// ENOSYS, EINVAL, EOPNOTSUPP), the copy falls back to read and write. With null offsets both file
// offsets advance, so the fallback continues where the kernel copy stopped.
void copy_with_metadata(const fs::path& src, const fs::path& dst) {
  Fd in, out;
  in.fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) copy_failed("cannot open file", src, errno);
  struct stat st;
  if (::fstat(in.fd, &st) != 0) copy_failed("cannot inspect file", src, errno);
  if (!S_ISREG(st.st_mode)) copy_failed("not a regular file", src, EINVAL);
  // A newly created destination starts at 0600 and receives the source's mode bits only after the
  // content is written.
  out.fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out.fd < 0) copy_failed("cannot open file for writing", dst, errno);
  off_t left = st.st_size;
  bool plain = false;  // copy_file_range refused: fall back to read and write
  while (!plain) {
    const ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr,
                                        left > 0 ? static_cast<std::size_t>(left) : 1 << 20, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
        plain = true;
        break;
      }
      copy_failed("cannot copy file", dst, errno);
    }
    if (n == 0) break;  // end of the source (it may have grown or shrunk meanwhile)
    left -= n;
  }
  if (plain) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(in.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) copy_failed("cannot read file", src, errno);
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out.fd, buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) copy_failed("cannot write file", dst, errno);
        done += w;
      }
    }
  }
  // 07777 keeps setuid, setgid and sticky bits; the access and modification times come from the
  // source's fstat.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) copy_failed("cannot set permissions", dst, errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.fd, times) != 0) copy_failed("cannot set file times", dst, errno);
  // Closed by hand so a close error is reported; clearing out.fd stops the destructor from closing
  // it a second time.
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) copy_failed("cannot close file", dst, errno);
}

CheckpointFiles::CheckpointFiles(ProjectPaths& project, const fs::path& dir)
    : project_(project), dir_(project.resolve(dir)) {}

// The destination must lie strictly inside the files folder. With keep_existing, any existing
// entry of any type counts as already saved, so a first saved original is never overwritten. A
// link loop is logged as a warning, other failures as errors, and both return false.
bool CheckpointFiles::save(const std::string& normalized, const fs::path& source,
                           bool keep_existing) {
  try {
    const fs::path dest = project_.resolve(dir_ / normalized);
    if (!is_inside(dest, dir_) || dest == dir_) {
      log_warning("Skipping unsafe checkpoint destination '" + normalized + "': '" + dest.string() +
                  "' is not inside '" + dir_.string() + "'");
      return false;
    }
    make_folders(dest.parent_path(), project_.links());
    if (keep_existing && project_.links().lookup(dest).type != 0) return true;
    copy_with_metadata(source, dest);
    project_.links().made(dest, S_IFREG);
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

// Refuses, returning false, a path outside the project, a source that is not a regular file (links
// followed) and a files folder that is not a directory inside the project.
bool _copy_file_to_checkpoint(const fs::path& project_root, const fs::path& checkpoint_files_dir,
                              const std::string& relative_filepath, bool keep_existing) {
  ProjectPaths project(project_root);
  const auto checked = project.validate(relative_filepath);
  if (!checked) return false;
  const auto& [normalized, source] = *checked;
  if (!is_regular_file_at(source)) return false;
  if (!_validate_checkpoint_directory(checkpoint_files_dir, project_root)) return false;
  try {
    CheckpointFiles files(project, checkpoint_files_dir);
    return files.save(normalized, source, keep_existing);
  } catch (const fs::filesystem_error& e) {
    log_error("Error copying file '" + normalized + "' to checkpoint: " + e.what());
    return false;
  }
}

}  // namespace zemble::checkpoints_detail

namespace zemble {

// Each call builds a new ProjectPaths, so the root is resolved afresh and no cache carries over
// between calls.
std::optional<std::pair<std::string, std::filesystem::path>> _validate_project_filepath(
    const std::filesystem::path& project_root, const std::string& relative_filepath) {
  return checkpoints_detail::ProjectPaths(project_root).validate(relative_filepath);
}

bool is_protected_project_path(const std::filesystem::path& project_root,
                               const std::filesystem::path& resolved_path) {
  return checkpoints_detail::ProjectPaths(project_root).is_protected(resolved_path);
}

}  // namespace zemble
