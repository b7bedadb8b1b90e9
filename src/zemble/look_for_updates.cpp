/*
 * Checks the package index for a newer release of zemble and tells the user, with a /upgrade hint
 * when an installer lists zemble. parse_version reads version text with a Scanner cursor into a
 * ReleaseVersion (epoch, release numbers, pre, post, dev, local), and operator<=> orders two of
 * them through a normalised key. look_for_updates fetches the index JSON, compares its version
 * with the running one, and only when the index is newer asks _installer_manages_package, which
 * runs the configured installer's list command and searches its output with listing_names_package.
 * Every failure except cancellation ends as a log line; the env settings at the end supply the URL
 * and installer words.
 */
#include "zemble/look_for_updates.hpp"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

auto& updates_log() {
  static auto logger = logger::get_logger("look_for_updates");
  return logger;
}

// A cursor over the lower-cased version text.
struct Scanner {
  // Holds lower-cased, trimmed text; i stays within 0..s.size().
  std::string s;
  std::size_t i = 0;
  bool eat(std::string_view word) {
    // With fewer characters left than `word` has, compare returns non-zero, so a partial match at
    // the end fails without moving i.
    if (s.compare(i, word.size(), word) != 0) return false;
    i += word.size();
    return true;
  }
  bool eat_separator() {
    // Eats at most one of '-', '_' or '.'.
    if (i < s.size() && (s[i] == '-' || s[i] == '_' || s[i] == '.')) return ++i, true;
    return false;
  }
  bool at_digit() const { return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); }
  long long number() {
    std::size_t start = i;
    while (at_digit()) ++i;
    std::string digits = s.substr(start, i - start);
    // The 18-digit cap keeps stoll below its overflow limit: "1234567890123456789" (19 digits)
    // throws ZembleError instead.
    if (digits.size() > 18) throw ZembleError("version number too large: " + digits);
    return std::stoll(digits);
  }
  // Tries `parse` from the current position; restores it when that fails.
  template <class F>
  bool attempt(F parse) {
    // Only the position is restored; whatever `parse` wrote elsewhere stays.
    std::size_t saved = i;
    if (parse()) return true;
    i = saved;
    return false;
  }
};

// "  V1.2RC1 " becomes "v1.2rc1".
std::string lower_trimmed(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string out(text.substr(b, e - b));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Characters of one listing word; anything else, such as a space, '=', '@' or '(', separates
// words.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
         c == '+';
}

// Each ' becomes '\'' inside single quotes: it's gives 'it'\''s'.
std::string shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The installer's executable when it is on the search path (or given as an executable path).
// Only absolute places count: the working folder is the project, whose files must not be able to
// pose as the installer (an empty or relative search-path entry, or a relative setting).
std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  namespace fs = std::filesystem;
  auto executable = [](const fs::path& p) {
    std::error_code ec;
    return p.is_absolute() && fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
  };
  // A name holding '/' is checked as given, so a relative path like "bin/tool" fails the absolute
  // test.
  if (program.find('/') != std::string::npos) {
    if (executable(program)) return fs::path(program);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  // An unset PATH yields one relative candidate, which is rejected. "/usr/bin::/bin" tries
  // /usr/bin/x, then x (rejected), then /bin/x.
  std::string_view rest = path ? path : "";
  while (true) {
    auto colon = rest.find(':');
    fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / program;
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}


}  // namespace

// Traced: "v1!2.0rc1.post3.dev4+abc" gives epoch 1, release [2, 0], pre {2, 1}, post 3, dev 4,
// local "abc".
ReleaseVersion parse_version(std::string_view text) {
  Scanner sc{lower_trimmed(text)};
  auto invalid = [&] { return ZembleError("Invalid version: '" + std::string(text) + "'"); };
  ReleaseVersion v;
  v.text = std::string(text);
  sc.eat("v");
  if (!sc.at_digit()) throw invalid();
  long long first = sc.number();
  if (sc.eat("!")) {
    v.epoch = first;
    if (!sc.at_digit()) throw invalid();
    first = sc.number();
  }
  v.release.push_back(first);
  while (sc.attempt([&] { return sc.eat(".") && sc.at_digit(); })) v.release.push_back(sc.number());

  // Longer words come before their prefixes ("alpha" before "a", "preview" before "pre");
  // otherwise "alpha" would match "a" and leave "lpha" unparsed.
  static const std::pair<const char*, int> kPre[] = {{"alpha", 0}, {"a", 0},       {"beta", 1},
                                                     {"b", 1},     {"preview", 2}, {"pre", 2},
                                                     {"rc", 2},    {"c", 2}};
  sc.attempt([&] {
    sc.eat_separator();
    for (auto [word, kind] : kPre) {
      if (sc.eat(word)) {
        // A separator is eaten only when a digit follows, so "1.0a" gives pre {0, 0} while
        // "1.0a.1" gives pre {0, 1}.
        sc.attempt([&] { return sc.eat_separator(), sc.at_digit(); });
        v.pre = {kind, sc.at_digit() ? sc.number() : 0};
        return true;
      }
    }
    return false;
  });
  // "-N" with a digit is the short post form: "1.0-3" gives post 3; otherwise the spelled-out
  // forms are tried.
  if (!sc.attempt([&] {
        if (!sc.eat("-") || !sc.at_digit()) return false;
        v.post = sc.number();
        return true;
      })) {
    sc.attempt([&] {
      sc.eat_separator();
      // "rev" is tried before its prefix "r".
      if (!sc.eat("post") && !sc.eat("rev") && !sc.eat("r")) return false;
      sc.attempt([&] { return sc.eat_separator(), sc.at_digit(); });
      v.post = sc.at_digit() ? sc.number() : 0;
      return true;
    });
  }
  sc.attempt([&] {
    sc.eat_separator();
    if (!sc.eat("dev")) return false;
    sc.attempt([&] { return sc.eat_separator(), sc.at_digit(); });
    v.dev = sc.at_digit() ? sc.number() : 0;
    return true;
  });
  if (sc.eat("+")) {
    std::size_t start = sc.i;
    while (sc.i < sc.s.size() && (std::isalnum(static_cast<unsigned char>(sc.s[sc.i])) ||
                                  sc.s[sc.i] == '.' || sc.s[sc.i] == '-' || sc.s[sc.i] == '_'))
      ++sc.i;
    v.local = sc.s.substr(start, sc.i - start);
    // The local part must start and end alphanumeric: "+abc.1" passes, "+abc." and a bare "+"
    // throw.
    if (v.local.empty() || !std::isalnum(static_cast<unsigned char>(v.local.front())) ||
        !std::isalnum(static_cast<unsigned char>(v.local.back())))
      throw invalid();
  }
  // Any leftover text makes the whole version invalid: "1.0x" throws.
  if (sc.i != sc.s.size()) throw invalid();
  return v;
}

std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b) {
  struct Key {
    long long epoch;
    std::vector<long long> release;
    std::pair<int, long long> pre;
    long long post, dev;
    std::string local;
    auto operator<=>(const Key&) const = default;
  };
  auto key = [](const ReleaseVersion& v) {
    // Defaults place plain releases after every pre-release (kinds 0..2 < 3), before every post
    // (-1 < 0) and after every dev (LLONG_MAX). Trailing zeros are dropped so 1.0 equals 1.
    // Result: 1.0.dev0 < 1.0a1 < 1.0 < 1.0.post0 < 1.0.post0+abc, the local string comparing last.
    Key k{v.epoch, v.release, {3, 0}, -1, LLONG_MAX, v.local};
    while (k.release.size() > 1 && k.release.back() == 0) k.release.pop_back();
    if (v.pre)
      k.pre = *v.pre;
    else if (!v.post && v.dev)
      k.pre = {-1, 0};  // 1.0.dev0 sorts before 1.0a1
    if (v.post) k.post = *v.post;
    if (v.dev) k.dev = *v.dev;
    return k;
  };
  return key(a) <=> key(b);
}

// Equality follows the ordering, so "1.0" == "1.0.0" although their texts differ.
bool operator==(const ReleaseVersion& a, const ReleaseVersion& b) { return (a <=> b) == 0; }

// Always has a value, the build's ZEMBLE_VERSION macro.
std::optional<std::string> installed_version() { return std::string(ZEMBLE_VERSION); }

// Matches whole words, case-insensitively and exactly: "Zemble==1.2 other" matches "zemble", but
// "zemble-tools" does not.
bool listing_names_package(std::string_view listing, std::string_view package) {
  const std::string want = lower_trimmed(package);
  std::size_t i = 0;
  while (i < listing.size()) {
    while (i < listing.size() && !is_name_char(listing[i])) ++i;
    std::size_t start = i;
    while (i < listing.size() && is_name_char(listing[i])) ++i;
    // A name may carry its version after "==" or "@"; those split before the comparison.
    std::string word = lower_trimmed(listing.substr(start, i - start));
    auto cut = word.find_first_of("=@");
    if (cut != std::string::npos) word.resize(cut);
    // A run of separators at the end yields an empty word, which is skipped.
    if (!word.empty() && word == want) return true;
  }
  return false;
}

std::optional<std::string> installer_command_line(const std::vector<std::string>& args) {
  const std::string installer = env::installer();
  // No configured installer, or one not found at an absolute place, gives nullopt.
  if (installer.empty()) return std::nullopt;
  auto executable = find_on_path(installer);
  if (!executable) return std::nullopt;
  std::string line = shell_quote(executable->string());
  for (const std::string& arg : args) line += " " + shell_quote(arg);
  return line;
}

// Answers true only when the installer is found, its list command exits with 0 and its stdout
// names the package; any other outcome is false. Only a cancellation is rethrown.
Awaitable<bool> _installer_manages_package() {
  const std::string installer = env::installer();
  if (installer.empty()) {
    updates_log()->debug("No installer is configured; zemble is treated as not managed by one.");
    co_return false;
  }
  auto executable = find_on_path(installer);
  if (!executable) {
    updates_log()->debug(
        "Installer '{}' not found on the search path; zemble is treated as not managed by it.",
        installer);
    co_return false;
  }
  std::exception_ptr failure;
  bool managed = false;
  try {
    // Calls apart from co_await: g++ 12 mishandles temporaries inside co_await expressions.
    auto listing = utils::run_shell_command(
        shell_quote(executable->string()) + " " + shell_quote(env::installer_list_arg()), 20.0);
    Json result = co_await std::move(listing);
    std::string out;
    if (result.contains("stdout") && result["stdout"].is_string())
      out = result["stdout"].get<std::string>();
    // A missing returncode becomes null, which is not an integer, so the result is false.
    const Json& rc = result.contains("returncode") ? result["returncode"] : Json();
    managed = rc.is_number_integer() && rc.get<long long>() == 0 &&
              listing_names_package(out, env::PACKAGE_NAME);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    updates_log()->debug("Installer list check failed; zemble is treated as not managed: {}",
                 describe(failure));
    co_return false;
  }
  co_return managed;
}

Awaitable<void> look_for_updates() { return look_for_updates(UpdateCheckSeams{}); }

// The seams supply the current version, the HTTP client and the installer check, so each can be
// replaced.
Awaitable<void> look_for_updates(UpdateCheckSeams seams) {
  std::optional<std::string> current_text = seams.current_version();
  if (!current_text) {
    updates_log()->debug("Could not determine current Zemble version. Skipping upgrade check.");
    co_return;
  }
  std::exception_ptr failure;
  try {
    ReleaseVersion current = parse_version(*current_text);
    updates_log()->debug("Current Zemble version: {}", *current_text);

    http::Request request;
    request.url = env::package_index_url();
    request.connect_timeout = std::chrono::seconds(5);
    // Both five-second limits bound how long the check can hold the network.
    request.timeout = std::chrono::seconds(5);
    request.follow_redirects = false;
    auto answer = http::send(std::move(request), seams.http_client);
    http::Response response = co_await std::move(answer);
    if (!response.ok()) {
      updates_log()->warn("HTTP error checking for updates: {}", response.status);
      co_return;
    }
    Json body = Json::parse(response.body);
    if (!body.is_object()) throw ZembleError("the package index's answer is not a JSON object");
    // A missing "info" acts as an empty object, leading to the no-version warning rather than an
    // error.
    Json info = body.contains("info") ? body["info"] : Json::object();
    if (!info.is_object())
      throw ZembleError("'info' of the package index's answer is not an object");
    Json latest_value = info.contains("version") ? info["version"] : Json();
    // Null or "" only warns; a truthy non-string, such as the number 2, throws below and is logged
    // as an unexpected error.
    if (!py::truthy(latest_value)) {
      updates_log()->warn("The package index's answer holds no version information.");
      co_return;
    }
    if (!latest_value.is_string()) throw ZembleError("the package index's version is not a string");
    const std::string latest_text = latest_value.get<std::string>();
    ReleaseVersion latest = parse_version(latest_text);
    updates_log()->debug("Latest version on the package index: {}", latest_text);
    // Equal versions count as up to date, e.g. index "1.0" against running "1.0.0".
    if (latest <= current) {
      updates_log()->debug("zemble is up to date.");
      co_return;
    }
    std::string notice = "A new version of Zemble is available: " + latest_text + ".";
    // The installer runs only once a newer release is known.
    auto check = seams.installer_manages_package();
    bool managed = co_await std::move(check);
    notice += managed ? " To upgrade, run /upgrade." : " Please upgrade.";
    utils::cout("\n" + notice, "yellow");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  // Network errors and timeouts are warnings with the same text; anything else is logged as an
  // error.
  try {
    std::rethrow_exception(failure);
  } catch (const http::HttpTimeoutError& e) {
    updates_log()->warn("Network error checking for updates: {}", e.what());
  } catch (const http::HttpError& e) {
    updates_log()->warn("Network error checking for updates: {}", e.what());
  } catch (const std::exception& e) {
    updates_log()->error("An unexpected error occurred while checking for updates: {}", describe(failure));
  } catch (...) {
    updates_log()->error("An unexpected error occurred while checking for updates: unknown error");
  }
}

namespace env {
namespace {
std::string cloud_base() {
  // Trailing slashes are stripped so the joined path has a single '/' between parts.
  std::string cloud = setting("ZEMBLE_CLOUD_URL", "");
  while (!cloud.empty() && cloud.back() == '/') cloud.pop_back();
  return cloud;
}
}  // namespace

std::string package_index_url() {
  std::string cloud = cloud_base();
  // ZEMBLE_PACKAGE_INDEX_URL wins; else a cloud URL ending in "/" gives
  // "<cloud>/release/index/zemble/json"; else the fixed default.
  return setting("ZEMBLE_PACKAGE_INDEX_URL", cloud.empty() ? "https://zemble.dev/index/zemble/json"
                                                           : cloud + "/release/index/zemble/json");
}
// Empty by default, which disables the installer check and the /upgrade hint.
std::string installer() { return setting("ZEMBLE_INSTALLER", ""); }
std::string installer_list_arg() { return setting("ZEMBLE_INSTALLER_LIST_ARG", "list"); }
std::string installer_upgrade_arg() { return setting("ZEMBLE_INSTALLER_UPGRADE_ARG", "upgrade"); }
}  // namespace env

}  // namespace zemble
