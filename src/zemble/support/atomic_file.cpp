#include "zemble/support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

mode_t default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::optional<unsigned> mode) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmpXXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) fail(errno, "cannot create a temporary file for", path);

  // Without an explicit mode, an existing file keeps its permissions.
  mode_t final_mode;
  struct stat st {};
  if (mode) {
    final_mode = static_cast<mode_t>(*mode);
  } else if (::stat(path.c_str(), &st) == 0) {
    final_mode = st.st_mode & 07777;
  } else {
    final_mode = default_mode();
  }

  int err = 0;
  const char* step = "cannot write";
  if (::fchmod(fd, final_mode) != 0) {
    err = errno;
    step = "cannot set permissions of";
  }
  if (!err) err = write_all(fd, data);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmpl.c_str(), path.c_str()) != 0) {
    err = errno;
    step = "cannot replace";
  }
  if (err) {
    ::unlink(tmpl.c_str());
    fail(err, step, path);
  }
}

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
