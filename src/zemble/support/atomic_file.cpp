/*
 * Writes a file by creating a uniquely named temporary file beside the target, filling and syncing
 * it, and renaming it over the target, so readers see either the old content or the new. Temporary
 * names carry the writer's pid, and before each write the ones left in the directory by processes
 * that are gone are removed. An exclusive create and a whole-file read complete the set; all three
 * raise std::system_error naming the path.
 */
#include "zemble/support/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace zemble {
namespace {

[[noreturn]] void fail(int err, const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

// Writes all of `data` to `fd`; returns errno on failure, 0 on success.
int write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

constexpr std::string_view kTempMark = ".zemble-tmp-";
constexpr int kMaxLinkHops = 40;

// The pid in a temporary file's name, or 0 when the name is not one of ours.
pid_t temp_file_owner(std::string_view name) {
  if (name.empty() || name.front() != '.') return 0;
  const auto at = name.rfind(kTempMark);
  if (at == std::string_view::npos) return 0;
  const char* first = name.data() + at + kTempMark.size();
  const char* last = name.data() + name.size();
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(first, last, pid);
  if (ec != std::errc() || end == last || *end != '-' || pid <= 0) return 0;
  return pid;
}

// Signal 0 only probes. EPERM means the process exists but cannot be signalled, so it counts as
// alive.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The file a chain of symbolic links at `path` ends in (`path` itself when it is no link).
std::filesystem::path link_target(std::filesystem::path path) {
  // A relative target resolves against the link's own directory; after kMaxLinkHops links the
  // chain is taken as a loop and ELOOP is raised.
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) fail(ec.value(), "cannot read the link", path);
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  fail(ELOOP, "too many links at", path);
}

// umask can be read only by setting it, so it is set to 0 and restored at once; umask 022 gives
// 0644.
mode_t default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void remove_stale_temp_files(const std::filesystem::path& dir) {
  // An empty dir means the current directory; a directory that cannot be opened is skipped without
  // error.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const pid_t owner = temp_file_owner(e->d_name);
    // A file of this process may be another thread's write in progress.
    if (owner == 0 || owner == self || process_alive(owner)) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

void write_file_atomic(const std::filesystem::path& given, std::string_view data,
                       std::optional<unsigned> mode, AtLink at_link) {
  // With write_target the link chain is followed and its final file is replaced, so the links
  // stay; otherwise a link at the path is itself replaced by a regular file.
  const std::filesystem::path path = at_link == AtLink::write_target ? link_target(given) : given;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  remove_stale_temp_files(dir);
  // The temporary file sits in the target's directory, so rename stays within one file system;
  // mkostemp fills in the XXXXXX.
  std::string tmpl = (dir / ("." + path.filename().string() + std::string(kTempMark) +
                             std::to_string(::getpid()) + "-XXXXXX"))
                         .string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) fail(errno, "cannot create a temporary file for", path);

  // Without an explicit mode, an existing file keeps its permissions and, where allowed, owner.
  mode_t final_mode;
  struct stat st {};
  // stat follows links, so the kept mode and owner are those of the file the path leads to.
  const bool existed = ::stat(path.c_str(), &st) == 0;
  if (mode) {
    final_mode = static_cast<mode_t>(*mode);
  } else if (existed) {
    final_mode = st.st_mode & 07777;
  } else {
    final_mode = default_mode();
  }

  int err = 0;
  const char* step = "cannot write";
  // Attempted only when the owner or group differs from this process's effective ids.
  if (existed && !mode && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    (void)::fchown(fd, st.st_uid, st.st_gid);  // best effort: only a privileged writer can
  }
  // Permissions are set before any data goes in, so the final file never appears with another
  // mode.
  if (::fchmod(fd, final_mode) != 0) {
    err = errno;
    step = "cannot set permissions of";
  }
  if (!err) err = write_all(fd, data);
  // Syncs before the rename, so the renamed file already has its data on disk.
  if (!err && ::fsync(fd) != 0) err = errno;
  // close runs even after an error; its own failure counts only when nothing failed before it.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmpl.c_str(), path.c_str()) != 0) {
    err = errno;
    step = "cannot replace";
  }
  // On any failure the temporary file is removed and the target is left as it was.
  if (err) {
    ::unlink(tmpl.c_str());
    fail(err, step, path);
  }
}

// O_EXCL makes the open fail when the path exists, which returns false instead of raising; a
// failed write removes the file just created. The mode passes through the umask.
bool create_file_exclusive(const std::filesystem::path& path, std::string_view data,
                           std::optional<unsigned> mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        mode ? static_cast<mode_t>(*mode) : 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    fail(errno, "cannot create", path);
  }
  int err = write_all(fd, data);
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(path.c_str());
    fail(err, "cannot write", path);
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  // Plain read(2), so that a directory fails (EISDIR) instead of reading as empty.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno, "cannot open", path);
  std::string out;
  // Reads in 64 KiB chunks until read returns 0, retrying on EINTR.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail(err, "cannot read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace zemble
