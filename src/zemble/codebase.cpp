// The file set walk costs what git's own walk costs: per folder one open (relative to the root),
// the listing and one close. The entry type comes with the listing, so plain files and
// folders cost no stat call; only symbolic links (and file systems that give no type) are stat'ed.
// Ignored folders are pruned before they are opened, so the matcher only ever needs the verdict
// for the entry itself.
#include "zemble/codebase.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "zemble/exceptions.hpp"
#include "zemble/state.hpp"
#include "zemble/support/gitignore.hpp"

namespace zemble {

namespace fs = std::filesystem;

namespace {

bool _valid_utf8(const std::string& s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += len;
  }
  return true;
}

// Lines of an ignore file; "\r\n", "\r" and "\n" each end a line.
std::vector<std::string> _read_ignore_lines(const std::string& name, bool& missing) {
  missing = false;
  std::error_code ec;
  auto status = fs::status(name, ec);
  if (ec || !fs::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      throw ZembleError("Cannot read ignore file " + name + ": " + ec.message());
    }
    missing = true;
    return {};
  }
  if (fs::is_directory(status)) throw ZembleError("Cannot read ignore file " + name + ": it is a folder");
  std::ifstream in(name, std::ios::binary);
  if (!in) throw ZembleError("Cannot read ignore file " + name + ": " + std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  if (!_valid_utf8(text)) throw ZembleError("Cannot decode ignore file " + name + " as UTF-8");
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(std::move(cur));
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  return lines;
}

// Backslashes as "/", empty and "." pieces dropped, ".." kept, one leading "/" kept (two stay two).
std::string _posix_normal_form(std::string_view raw) {
  std::string s(raw);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::string lead;
  if (!s.empty() && s[0] == '/') lead = (s.size() > 1 && s[1] == '/' && (s.size() == 2 || s[2] != '/')) ? "//" : "/";
  std::string out = lead;
  std::size_t start = 0;
  bool first = true;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    std::string_view piece(s.data() + start, end - start);
    if (!piece.empty() && piece != ".") {
      if (!first) out += '/';
      out += piece;
      first = false;
    }
    start = end + 1;
  }
  if (out.empty()) out = ".";
  return out;
}

// A folder entered by the walk: its real path (links resolved) and the folder it was entered from
// (-1 for the root), so that a link can be checked against the chain up to the root. Below a
// plain folder the real path is known without asking the system; only links are resolved.
struct _Visited {
  std::string real;
  long parent;
};

struct _Frame {
  std::string rel;   // project-relative path, "" for the root
  std::string real;  // real path
  long parent;       // index into the visited folders
};

// One folder's entries, read with as few system calls as the platform allows: on Linux straight
// from getdents64 into one buffer reused for every folder.
class _FolderReader {
 public:
  struct Entry {
    const char* name;
    unsigned char type;
  };
  // Takes ownership of `fd`, an open folder.
  void open(int fd) {
    close();
    fd_ = fd;
#ifdef __linux__
    pos_ = end_ = 0;
#else
    dir_ = ::fdopendir(fd);
    if (!dir_) {
      int err = errno;
      close();
      throw std::system_error(err, std::generic_category());
    }
#endif
  }
  // False at the end of the folder; throws std::system_error when the listing fails.
  bool next(Entry& entry) {
#ifdef __linux__
    if (pos_ >= end_) {
      ssize_t n = ::getdents64(fd_, buffer_.data(), buffer_.size());
      if (n < 0) throw std::system_error(errno, std::generic_category());
      if (n == 0) return false;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const auto* d = reinterpret_cast<const dirent64*>(buffer_.data() + pos_);
    pos_ += d->d_reclen;
    entry = {d->d_name, d->d_type};
    return true;
#else
    errno = 0;
    dirent* d = ::readdir(dir_);
    if (!d) {
      if (errno) throw std::system_error(errno, std::generic_category());
      return false;
    }
    entry = {d->d_name, d->d_type};
    return true;
#endif
  }
  void close() {
#ifndef __linux__
    if (dir_) {
      ::closedir(dir_);
      dir_ = nullptr;
      fd_ = -1;
    }
#endif
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ~_FolderReader() { close(); }

 private:
  int fd_ = -1;
#ifdef __linux__
  alignas(dirent64) std::array<char, 32768> buffer_;
  std::size_t pos_ = 0, end_ = 0;
#else
  DIR* dir_ = nullptr;
#endif
};

struct _Fd {
  int fd;
  ~_Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string _real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return {};
  return buf;
}

bool _inside(const std::string& real, const std::string& root_real) {
  if (real == root_real) return true;
  if (root_real == "/") return !real.empty();
  return real.size() > root_real.size() && real.compare(0, root_real.size(), root_real) == 0 &&
         real[root_real.size()] == '/';
}

}  // namespace

std::vector<std::string> gen_project_files_list(const fs::path& root_folder,
                                                const std::optional<std::vector<std::string>>& ignore_files) {
  fs::path root_path = fs::absolute(root_folder).lexically_normal();
  std::string root = root_path.string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();

  support::GitIgnore patterns;
  if (ignore_files) {
    for (const std::string& name : *ignore_files) {
      bool missing = false;
      auto lines = _read_ignore_lines(name, missing);
      if (!missing) patterns.append(support::GitIgnore(lines));
    }
  }

  struct stat root_st;
  if (::stat(root.c_str(), &root_st) != 0)
    throw ZembleError("Cannot walk project folder " + root + ": " + std::strerror(errno));
  if (!S_ISDIR(root_st.st_mode)) throw ZembleError("Cannot walk project folder " + root + ": not a folder");
  const std::string root_real = _real_path(root);

  // Folders are opened relative to the root, which spares the kernel the root's own path.
  _Fd root_fd{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (root_fd.fd < 0) throw ZembleError("Cannot list folder " + root + ": " + std::strerror(errno));
  const std::string root_slash = root == "/" ? root : root + "/";

  std::vector<std::string> result;
  std::vector<_Visited> visited;
  std::vector<_Frame> stack, found;
  stack.push_back({"", root_real, -1});
  std::string rel, form, link_real;
  auto reader = std::make_unique<_FolderReader>();
  while (!stack.empty()) {
    _Frame frame = std::move(stack.back());
    stack.pop_back();
    // The folder's absolute path, for messages. (A trailing "/" on the path opened would cost the
    // kernel a measurable extra step per folder.)
    auto full = [&] { return frame.rel.empty() ? root : root_slash + frame.rel; };
    const int dir_fd =
        ::openat(root_fd.fd, frame.rel.empty() ? "." : frame.rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) throw ZembleError("Cannot list folder " + full() + ": " + std::strerror(errno));
    try {
      reader->open(dir_fd);
    } catch (const std::system_error& err) {
      throw ZembleError("Cannot list folder " + full() + ": " + std::strerror(err.code().value()));
    }
    struct stat st;
    const long self = static_cast<long>(visited.size());
    visited.push_back({frame.real, frame.parent});
    const std::string real_slash = frame.real == "/" ? frame.real : frame.real + "/";
    found.clear();
    _FolderReader::Entry e;
    while (true) {
      try {
        if (!reader->next(e)) break;
      } catch (const std::system_error& err) {
        throw ZembleError("Cannot list folder " + full() + ": " + std::strerror(err.code().value()));
      }
      const char* name = e.name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      // git's own data is never a project file, at any depth, whatever the ignore files say.
      if (std::strcmp(name, ".git") == 0) continue;
      rel.assign(frame.rel);
      if (!rel.empty()) rel += '/';
      rel += name;
      link_real.clear();
      bool is_file = false, is_dir = false;
      unsigned char type = e.type;
      if (type == DT_UNKNOWN) {
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
          throw ZembleError("Cannot read type of " + root_slash + rel + ": " + std::strerror(errno));
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
      if (type == DT_REG) {
        is_file = true;
      } else if (type == DT_DIR) {
        is_dir = true;
      } else if (type == DT_LNK) {
        if (::fstatat(dir_fd, name, &st, 0) != 0) {
          if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // dangling or looping
          throw ZembleError("Cannot read type of " + root_slash + rel + ": " + std::strerror(errno));
        }
        // Never follow a link out of the project.
        link_real = _real_path(root_slash + rel);
        if (!_inside(link_real, root_real)) continue;
        is_file = S_ISREG(st.st_mode);
        is_dir = S_ISDIR(st.st_mode);
        // Nor back into a folder above it, which would walk the same folders again without end.
        bool loops = false;
        for (long up = self; is_dir && up >= 0 && !loops; up = visited[static_cast<std::size_t>(up)].parent)
          loops = visited[static_cast<std::size_t>(up)].real == link_real;
        if (loops) continue;
      }
      if (!is_file && !is_dir) continue;

      bool ignored = false;
      if (!patterns.empty()) {
        if (std::strchr(name, '\\') != nullptr) {
          form = _posix_normal_form(rel);
          if (is_dir) form += '/';
          ignored = patterns.matches(form);
        } else {
          ignored = patterns.matches_entry(rel, is_dir);
        }
      }
      if (ignored) continue;
      if (is_file) {
        result.push_back(rel);
      } else {
        found.push_back({rel, link_real.empty() ? real_slash + name : link_real, self});
      }
    }
    reader->close();
    for (auto& f : found) stack.push_back(std::move(f));
  }
  return result;
}

void set_project_files() {
  ProjectState& project = get_project_state();
  std::optional<std::vector<std::string>> ignore_files = std::vector<std::string>{};
  if (project.project_config && project.project_config->is_object()) {
    const auto& config = *project.project_config;
    auto it = config.find("ignore_files");
    if (it != config.end()) {
      if (it->is_null()) {
        ignore_files.reset();
      } else if (!it->is_array()) {
        throw ZembleError("ignore_files of the project configuration is not a list");
      } else {
        for (const auto& name : *it) {
          if (!name.is_string()) throw ZembleError("ignore_files of the project configuration holds a non-text entry");
          ignore_files->push_back(name.get<std::string>());
        }
      }
    }
  }
  project.set_project_files(gen_project_files_list(project.project_root, ignore_files));
}

Awaitable<void> refresh_project_files() {
  // Made before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
  Awaitable<void> op = run_in_worker([] { set_project_files(); });
  co_await std::move(op);
}

bool match_file_pattern(std::string_view filepath, const support::GitIgnore& patterns) {
  bool folder = !filepath.empty() && (filepath.back() == '/' || filepath.back() == '\\');
  std::string form = _posix_normal_form(filepath);
  if (folder && form.back() != '/') form += '/';
  return patterns.matches(form);
}

bool match_file_pattern(std::string_view filepath, const std::vector<std::string>& patterns) {
  return match_file_pattern(filepath, support::GitIgnore(patterns));
}

bool should_include(std::string_view filepath, const std::vector<std::string>& include_patterns) {
  return match_file_pattern(filepath, include_patterns);
}

bool should_ignore(std::string_view filepath, const std::vector<std::string>& ignore_patterns) {
  return match_file_pattern(filepath, ignore_patterns);
}

std::vector<std::string> remove_invalid_files(const std::vector<std::string>& files,
                                              const std::vector<std::string>& project_files) {
  std::unordered_set<std::string> known(project_files.begin(), project_files.end());
  std::vector<std::string> kept;
  for (const auto& f : files)
    if (known.count(f)) kept.push_back(f);
  return kept;
}

std::vector<std::string> focus_selections(const std::vector<std::string>& selections,
                                          const std::optional<std::vector<std::string>>& focus,
                                          const std::optional<std::vector<std::string>>& ignore) {
  const std::vector<std::string> focus_list = focus ? *focus : std::vector<std::string>{"**"};
  const std::vector<std::string> ignore_list = ignore ? *ignore : std::vector<std::string>{};
  std::vector<std::string> kept;
  for (const auto& s : selections) {
    if (should_include(s, focus_list) && !should_ignore(s, ignore_list)) kept.push_back(s);
  }
  return kept;
}

namespace {
std::vector<std::string> _pattern_list(const Json& value, const char* key) {
  if (!value.is_array()) throw ZembleError(std::string("user_lists.") + key + " of the goal is not a list");
  std::vector<std::string> out;
  for (const auto& v : value) {
    if (!v.is_string()) throw ZembleError(std::string("user_lists.") + key + " holds a non-text pattern");
    out.push_back(v.get<std::string>());
  }
  return out;
}
}  // namespace

std::vector<std::string> filter_selections(const std::vector<std::string>& selections) {
  auto project_files = get_project_state().project_files();
  auto valid = _dedupe_preserve_order(remove_invalid_files(selections, *project_files));
  const Json& issue = get_workflow_state().issue;
  if (!issue.is_object() || !issue.contains("user_lists") || !issue["user_lists"].is_object())
    throw ZembleError("The goal has no user_lists");
  const Json& lists = issue["user_lists"];
  if (!lists.contains("focus")) throw ZembleError("The goal's user_lists has no focus");
  if (!lists.contains("ignore")) throw ZembleError("The goal's user_lists has no ignore");
  return focus_selections(valid, _pattern_list(lists["focus"], "focus"),
                          _pattern_list(lists["ignore"], "ignore"));
}

}  // namespace zemble
