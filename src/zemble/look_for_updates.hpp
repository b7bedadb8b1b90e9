#pragma once
// The update check: once per start, tells the user when the package index offers a newer release
// than the one running, and whether the installer can upgrade it. Everything else it finds goes to
// the application log only.
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

namespace http {
class Client;
}

// A release version with the usual ordering: numeric release parts from the left (1.10 > 1.9,
// missing trailing parts are zero), pre-releases (a, b, rc) before their release, post-releases
// after it, dev releases before everything else of the same release. `text` is the string parsed.
struct ReleaseVersion {
  std::string text;
  long long epoch = 0;
  std::vector<long long> release;
  std::optional<std::pair<int, long long>> pre;  // 0 = a, 1 = b, 2 = rc
  std::optional<long long> post;
  std::optional<long long> dev;
  std::string local;
};
// Throws ZembleError when `text` is not a release version ("1.2.0", "v2.0.0rc1", "1.0.post2", ...).
ReleaseVersion parse_version(std::string_view text);
std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b);
bool operator==(const ReleaseVersion& a, const ReleaseVersion& b);

// The version of the running program.
std::optional<std::string> installed_version();

// True when `listing` (an installer's package list) names `package` as a package of its own: a
// whole name, in any letter case, not a part of a longer name ("zemble-extras" is not "zemble").
bool listing_names_package(std::string_view listing, std::string_view package);

// True when the configured installer is on the search path, its list command exits 0 within 20
// seconds and its listing names the package. Never fails but for cancellation and a failed
// search-path look-up; every other problem is logged at debug level and gives false. Loop thread.
Awaitable<bool> _installer_manages_package();

// The shell line that runs the configured installer's executable (found as the check finds it)
// with `args`, every word quoted; nullopt when no installer is configured or it is not found.
std::optional<std::string> installer_command_line(const std::vector<std::string>& args);

// What the check reaches in the outside world; tests replace parts of it.
struct UpdateCheckSeams {
  std::function<std::optional<std::string>()> current_version = installed_version;
  std::shared_ptr<http::Client> http_client;  // null: the process-wide client
  std::function<Awaitable<bool>()> installer_manages_package = _installer_manages_package;
};

// The check. Prints at most one yellow notice through utils::cout; ends normally in every case but
// cancellation. Loop thread.
Awaitable<void> look_for_updates();
Awaitable<void> look_for_updates(UpdateCheckSeams seams);

}  // namespace zemble
