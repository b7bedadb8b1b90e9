/*
 * Reads a window of lines from a project file as a byte stream, checking every byte as strict
 * UTF-8 and treating CR, LF and CR LF each as one line end. view_file resolves the path, clamps
 * the bounds, opens the file and feeds 64 KiB reads through Utf8Checker and three lambdas that
 * share the line counters; only bytes of lines inside the window are kept. Every failure goes
 * through fail, which logs it and hands it back as the tool's text. When lines exist past
 * end_line, the window is right-trimmed and followed by a notice with the counts.
 */
#include "zemble/ai/tools/view_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/support/task.hpp"
#include "zemble/utils.hpp"

namespace zemble::ai::tools {

namespace {

// Formats an errno as the error texts report OS failures: the number, the strerror text and the
// quoted path.
std::string os_error(int err, const std::filesystem::path& path) {
  return fmt::format("[Errno {}] {}: '{}'", err, std::strerror(err), path.string());
}

// Closes the descriptor on every return path of view_file, the early error returns included; -1
// means there is nothing to close.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Strict UTF-8 checking across buffer boundaries (no overlong forms, surrogates or values past
// U+10FFFF).
class Utf8Checker {
 public:
  // Returns an error description for the byte at `offset`, or empty.
  std::string feed(unsigned char b, long long offset) {
    // At a sequence start, ASCII passes and a lead byte sets how many continuation bytes follow
    // and the allowed range of the first one: 0xE0 demands 0xA0..0xBF (no overlong forms), 0xED
    // caps it at 0x9F (no surrogates), 0xF0 demands 0x90 or more and 0xF4 caps it at 0x8F (nothing
    // past U+10FFFF); 0xC0, 0xC1, stray continuation bytes and 0xF5 and up are invalid start
    // bytes.
    if (need_ == 0) {
      if (b < 0x80) return {};
      start_ = offset;
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1, lo_ = 0x80, hi_ = 0xBF;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2, lo_ = b == 0xE0 ? 0xA0 : 0x80, hi_ = b == 0xED ? 0x9F : 0xBF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3, lo_ = b == 0xF0 ? 0x90 : 0x80, hi_ = b == 0xF4 ? 0x8F : 0xBF;
      } else {
        return fmt::format(
            "'utf-8' codec can't decode byte 0x{:02x} in position {}: invalid start byte", b,
            offset);
      }
      lead_ = b;
      return {};
    }
    // The message names the lead byte and the position where the sequence began, not the rejected
    // continuation byte.
    if (b < lo_ || b > hi_) {
      need_ = 0;
      return fmt::format(
          "'utf-8' codec can't decode byte 0x{:02x} in position {}: invalid continuation byte",
          lead_, start_);
    }
    // Only the first continuation byte has a narrowed range; later ones take the plain 0x80..0xBF.
    lo_ = 0x80, hi_ = 0xBF;
    --need_;
    return {};
  }
  // A sequence still open at end of file is reported as unexpected end of data, at its lead byte.
  std::string finish() const {
    if (need_ == 0) return {};
    return fmt::format(
        "'utf-8' codec can't decode byte 0x{:02x} in position {}: unexpected end of data", lead_,
        start_);
  }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF, lead_ = 0;
  long long start_ = 0;
};

// Logs the failure text and returns it unchanged, so callers can return fail(...) directly as the
// tool result.
std::string fail(const std::string& text) {
  logger::root_log()->info("[TOOL] view_file : {}", text);
  return text;
}

}  // namespace

std::string view_file(const std::string& filepath, long long start_line, long long end_line) {
  try {
    logger::root_log()->info("[TOOL] view_file({}, {}, {})", filepath, start_line, end_line);
    std::filesystem::path abs;
    try {
      abs = utils::resolve_abs_path(filepath);
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      return fail(std::string("Error getting file contents: ") + e.what());
    }
    // Example: start 0 and end 0 become start 1 and end 0, which then fails with "end_line (0) is
    // less than start_line (1)".
    if (start_line < 1) start_line = 1;
    if (end_line < 0) end_line = 0;
    if (end_line < start_line)
      return fail(
          fmt::format("ERROR: end_line ({}) is less than start_line ({}).", end_line, start_line));

    FileDescriptor file;
    file.fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
      // errno is saved before the logging and formatting in fail can change it; a missing file
      // gets a short message naming the path as given.
      const int err = errno;
      if (err == ENOENT) return fail("File not found: " + filepath);
      return fail("Error getting file contents: " + os_error(err, abs));
    }

    std::string window;
    long long window_lines = 0;
    long long count = 0;      // lines started so far
    bool in_line = false;     // the current line has begun and not ended
    bool pending_cr = false;  // a CR was the last byte seen
    Utf8Checker utf8;
    long long offset = 0;
    // in_window reads count, so begin_line must bump count before testing it.
    auto in_window = [&] { return count >= start_line && count <= end_line; };
    // Starts a line at its first byte or at a bare line end, so an empty line still counts;
    // further calls within the same line do nothing.
    auto begin_line = [&] {
      if (!in_line) {
        in_line = true;
        ++count;
        if (in_window()) ++window_lines;
      }
    };
    // Each line end closes one line and, inside the window, adds "\n"; a last line with no end
    // still counts but gets no "\n".
    auto end_of_line = [&] {
      begin_line();
      if (in_window()) window += '\n';
      in_line = false;
    };
    char buf[65536];
    while (true) {
      // An interrupted read is retried; any other read error ends the call with error text.
      ssize_t n = ::read(file.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("Error getting file contents: " + os_error(errno, abs));
      }
      if (n == 0) break;
      for (ssize_t k = 0; k < n; ++k, ++offset) {
        const unsigned char b = static_cast<unsigned char>(buf[k]);
        // The check runs on every byte, also outside the window, so invalid UTF-8 anywhere in the
        // file fails the whole call.
        if (std::string err = utf8.feed(b, offset); !err.empty())
          return fail("Error getting file contents: " + err);
        // The CR already ended its line; an LF right after it is skipped, while any other byte
        // after a CR is handled normally.
        if (pending_cr) {
          pending_cr = false;
          if (b == '\n') continue;  // CR LF: one line end, already counted
        }
        if (b == '\r') {
          end_of_line();
          pending_cr = true;
        } else if (b == '\n') {
          end_of_line();
        } else {
          begin_line();
          if (in_window()) window += static_cast<char>(b);
        }
      }
    }
    if (std::string err = utf8.finish(); !err.empty())
      return fail("Error getting file contents: " + err);

    logger::root_log()->info("[TOOL] view_file : {} lines read from '{}'", window_lines, filepath);
    // count > end_line means a line started past the window. Example: a 5-line file with window
    // 1..3 gives window_lines 3, remaining 2, total 5. A file ending exactly at end_line returns
    // the window untrimmed.
    if (count > end_line) {
      return py::rstrip(window) + fmt::format(
                                      "\n\n[--- File content truncated ---]\nLines read: {} (from "
                                      "line {} to {})\nRemaining lines "
                                      "in file: {}\nTotal lines in file: {}\n\nCall view_file "
                                      "again with updated start_line and "
                                      "end_line parameters to read more of the file.",
                                      window_lines, start_line, end_line, count - end_line, count);
    }
    return window;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    return fail(std::string("Error getting file contents: ") + e.what());
  }
}

}  // namespace zemble::ai::tools
