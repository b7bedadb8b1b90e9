// The usage log writer. Building the line happens on the caller's side; all file work happens on
// one worker thread. Three write methods are tried in a fixed order (the whole-file lock, the
// Windows runtime's byte lock, a plain append); a later one runs only when the earlier one wrote
// nothing, so a line is never appended twice, and a short write is continued so it is never cut.
#include "zemble/record_usage_jsonl.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <system_error>
#include <thread>

#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/money.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

// A failed write method; `written` tells whether any byte of the line reached the file.
struct WriteFailure : std::runtime_error {
  // written is true when some of the line's bytes already reached the file, and the caller must
  // not try another method then.
  WriteFailure(const std::string& what, bool written)
      : std::runtime_error(what), written(written) {}
  bool written;
};

[[noreturn]] void fail(const std::string& step, bool written) {
  // errno is read here, so fail must be called right after the failing system call, before
  // anything else can change errno.
  throw WriteFailure(step + ": " + std::system_category().message(errno), written);
}

// A whole-number numeral as int() reads it: blanks around it, a sign, digits with single
// underscores between them.
long long parse_whole_number(const std::string& text) {
  const std::string s = py::strip(text);
  std::size_t i = 0;
  std::string digits;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) digits += s[i++];
  // first marks the position after the sign, so an underscore right after the sign is rejected.
  // "1_000" gives 1000, while "_1", "1__0" and "1_" throw.
  const std::size_t first = i;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits += s[i];
    } else if (s[i] == '_' && i > first && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9' &&
               s[i - 1] != '_') {
      continue;
    } else {
      throw ZembleError("invalid literal for a whole number: '" + text + "'");
    }
  }
  // An empty text or a lone sign has no digits and throws.
  if (i == first) throw ZembleError("invalid literal for a whole number: '" + text + "'");
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  // strtoll sets ERANGE when the value does not fit; "99999999999999999999" throws here.
  if (errno == ERANGE) throw ZembleError("whole number out of range: '" + text + "'");
  return value;
}

long long to_count(const Json& v) {
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    // Unsigned values above LLONG_MAX would wrap when read as long long, so they are refused.
    if (v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
      throw ZembleError("token count out of range");
    return v.get<long long>();
  }
  if (v.is_number_float()) {
    // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3. The 9.2e18 bound stays below
    // LLONG_MAX, so the cast below cannot overflow.
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
      throw ZembleError("cannot convert " + py::format_float(v.get<double>()) +
                        " to a token count");
    return static_cast<long long>(d);
  }
  if (v.is_string())
    return v.get<std::string>().empty() ? 0 : parse_whole_number(v.get<std::string>());
  throw ZembleError("cannot convert a " + std::string(v.type_name()) + " to a token count");
}

Json to_amount(const Json& v) {
  double d = 0.0;
  if (v.is_null()) {
    d = 0.0;
  } else if (v.is_boolean()) {
    d = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    if (!v.get<std::string>().empty()) {
      const auto parsed = money::parse_float(v.get<std::string>());
      if (!parsed)
        throw ZembleError("could not convert '" + v.get<std::string>() + "' to a number");
      d = *parsed;
    }
  } else {
    throw ZembleError("cannot convert a " + std::string(v.type_name()) + " to a number");
  }
  // An infinity or NaN, for example from the text "1e400", is written as JSON null, not as a
  // number.
  if (!std::isfinite(d)) return nullptr;
  // The amount is rounded to two decimals by py::round_half_even.
  return py::round_half_even(d, 2);
}

std::string utc_timestamp(std::chrono::system_clock::time_point now) {
  // Flooring to whole seconds drops the sub-second part, so the stamp is the second that has
  // begun.
  const std::time_t seconds =
      std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char buf[32];
  // The result is always 20 characters in this format, which fits in buf.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string expand_user(const std::string& path) {
  // Only a leading '~' is expanded; any other path is returned as given.
  if (path.empty() || path[0] != '~') return path;
  std::size_t end = path.find('/', 1);
  if (end == std::string::npos) end = path.size();
  std::string home;
  // "~" and "~/x" use HOME, then the password database. "~name/x" uses the named account's home. A
  // path is returned unchanged when no home is found.
  if (end == 1) {
    const char* env_home = std::getenv("HOME");
    if (env_home) {
      home = env_home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
      home = pw->pw_dir;
    } else {
      return path;
    }
  } else {
    const passwd* pw = ::getpwnam(path.substr(1, end - 1).c_str());
    if (!pw || !pw->pw_dir) return path;
    home = pw->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string out = home + path.substr(end);
  // An empty HOME with the path "~" would give "", so "/" is returned instead.
  return out.empty() ? "/" : out;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// $NAME and ${NAME}; a variable that is not set stays as written. Inserted values are not scanned.
std::string expand_vars(const std::string& path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '$') {
      out += path[i++];
      continue;
    }
    std::size_t end = i + 1;
    std::string name;
    if (end < path.size() && path[end] == '{') {
      const std::size_t close = path.find('}', end + 1);
      // An unclosed "${" is copied literally, and the scan goes on after the '$'.
      if (close == std::string::npos) {
        out += path[i++];
        continue;
      }
      name = path.substr(end + 1, close - end - 1);
      end = close + 1;
    } else {
      while (end < path.size() && is_word_char(path[end])) ++end;
      name = path.substr(i + 1, end - i - 1);
      // A '$' that no name follows, as in "$-", is copied as is.
      if (name.empty()) {
        out += path[i++];
        continue;
      }
    }
    const char* value = std::getenv(name.c_str());
    // An unset variable stays as written: "$NOPE/x" is left unchanged.
    out += value ? std::string(value) : path.substr(i, end - i);
    i = end;
  }
  return out;
}

void _ensure_parent_dir(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has no parent, so there is no directory to create.
  if (parent.empty()) return;
  std::error_code ec;
  // If the check itself fails, it counts as "not a directory" and the code goes on to create the
  // directories.
  if (std::filesystem::is_directory(parent, ec)) return;
  std::filesystem::create_directories(parent);  // throws, also when a part is not a directory
  // Checked again: a path that create_directories accepted must now really be a directory.
  if (!std::filesystem::is_directory(parent))
    throw ZembleError("Not a directory: " + parent.string());
}

// Writes all of `data`, continuing short writes; marks `written` once any byte is in.
void write_all(int fd, const std::string& data, bool& written) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted write wrote nothing and is retried.
      if (errno == EINTR) continue;
      fail("write", written);
    }
    // written turns true at the first byte, so a failure part-way through still stops the fallback
    // chain.
    written = written || n > 0;
    done += static_cast<std::size_t>(n);
  }
}

int open_append(const std::filesystem::path& path) {
  // With O_APPEND every write lands at the current end of the file. The 0666 mode is reduced by
  // the process umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail("open", false);
  return fd;
}

// Takes the exclusive whole-file lock, polling until `wait` has passed.
void lock_within(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Non-blocking tries about every 10 ms: a 1000 ms wait allows roughly 100 attempts.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Only "already locked" is retried; any other error fails at once with nothing written.
    if (errno != EWOULDBLOCK) fail("flock", false);
    if (std::chrono::steady_clock::now() >= deadline)
      throw WriteFailure("the file stayed locked by another writer", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void _write_with_msvcrt(const std::filesystem::path&, const std::string&) {
  // Always fails with written false, so the chain goes straight on to the plain append.
  throw WriteFailure("the Windows runtime's file locking is not available on this platform", false);
}

void _write_with_os_open(const std::filesystem::path& path, const std::string& data) {
  const int fd = open_append(path);
  bool written = false;
  try {
    write_all(fd, data, written);
    if (::fsync(fd) != 0) fail("fsync", written);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A close failure after the whole line was written is marked written, so no other method appends
  // the line again.
  if (::close(fd) != 0) fail("close", true);
}

}  // namespace

Json _build_metrics(const Json& input_tokens, const Json& output_tokens, const Json& cost,
                    const Json& dev_time, std::chrono::system_clock::time_point now) {
  // Every value is converted before the map is built, so a bad value throws and nothing partial is
  // produced.
  const long long in = to_count(input_tokens);
  const long long out = to_count(output_tokens);
  Json c = to_amount(cost);
  Json d = to_amount(dev_time);
  Json metrics = Json::object();
  metrics["timestamp"] = utc_timestamp(now);
  metrics["input_tokens"] = in;
  metrics["output_tokens"] = out;
  metrics["cost"] = std::move(c);
  metrics["dev_time"] = std::move(d);
  return metrics;
}

// One compact JSON object per line, ended by a newline, so each record is a separate line of the
// log.
std::string _serialize_metrics(const Json& metrics) { return py::dumps_compact(metrics) + "\n"; }

std::filesystem::path _prepare_path(const std::string& path_str) {
  // '~' is expanded first, then variables, and text inserted by either step is not scanned again.
  return std::filesystem::path(expand_vars(expand_user(path_str)));
}

void _write_with_fcntl(const std::filesystem::path& path, const std::string& data,
                       std::chrono::milliseconds lock_wait) {
  const int fd = open_append(path);
  bool written = false;
  try {
    // The lock is taken before any byte is written. If the wait times out, nothing is written and
    // the next method is tried.
    lock_within(fd, lock_wait);
    try {
      write_all(fd, data, written);
      if (::fsync(fd) != 0) fail("fsync", written);
    } catch (...) {
      ::flock(fd, LOCK_UN);
      throw;
    }
    // Unlocking fails only after the full line is in, so the failure is marked written.
    if (::flock(fd, LOCK_UN) != 0) fail("unlock", true);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) fail("close", true);
}

void _blocking_append_usage(const std::string& path_str, const std::string& data,
                            std::chrono::milliseconds lock_wait) {
  const std::filesystem::path path = _prepare_path(path_str);
  _ensure_parent_dir(path);
  using Method = std::function<void()>;
  // The methods are tried in this order: whole-file lock, Windows runtime lock, plain append. Each
  // later method runs only after the earlier ones failed with nothing written.
  const std::pair<const char*, Method> methods[] = {
      {"_write_with_fcntl", [&] { _write_with_fcntl(path, data, lock_wait); }},
      {"_write_with_msvcrt", [&] { _write_with_msvcrt(path, data); }},
      {"_write_with_os_open", [&] { _write_with_os_open(path, data); }},
  };
  for (const auto& [name, method] : methods) {
    try {
      method();
      // The first method that succeeds ends the attempt.
      return;
    } catch (const WriteFailure& e) {
      logger::root_log()->debug("usage file write method {} failed: {}", name, e.what());
      // Bytes of the line are in the file: another method would append it a second time.
      if (e.written) return;
    }
  }
  // Reached only when every method failed without writing. The failure is logged and not thrown,
  // so the caller goes on.
  logger::root_log()->error("All write methods failed for usage file {}", path.string());
}

Awaitable<void> record_usage_jsonl(std::string output_path, Json input_tokens, Json output_tokens,
                                   Json cost, Json dev_time) {
  // The line is built before the try block, so a value that cannot be converted throws to the
  // caller instead of being logged.
  const std::string data =
      _serialize_metrics(_build_metrics(input_tokens, output_tokens, cost, dev_time));
  std::exception_ptr failure;
  try {
    auto job = [output_path, data] {
      _blocking_append_usage(output_path, data);
    };  // a named local: g++ 12
    // The blocking file work, including the lock wait, runs on a worker and not on the loop
    // thread.
    co_await run_in_worker(std::move(job));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation is passed on; any other failure is only logged below.
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  if (failure)
    logger::root_log()->error("Failed to append usage metrics to {}\n{}", output_path,
                              describe(failure));
}

}  // namespace zemble
