#include "zemble/command_handlers/billing_common.hpp"

#include <chrono>
#include <mutex>

#include "zemble/logger.hpp"
#include "zemble/support/process.hpp"
#include "zemble/support/task.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

struct LauncherSlot {
  std::mutex mutex;
  CheckoutLauncher launcher;
};

// A function-local static, built on the first call and shared by every caller for the rest of the
// process.
LauncherSlot& slot() {
  static LauncherSlot s;
  return s;
}

void launch_with_xdg_open(const std::string& url) {
  ProcessOptions options;
  // xdg-open is given 15 seconds. A nonzero return code is only logged, and the address is left
  // out of the message.
  options.timeout = std::chrono::seconds(15);
  const ProcessResult result = run_process_blocking({"xdg-open", url}, options);
  if (result.returncode != 0)
    logger::get_logger("root")->warn("The browser could not open the payment page (status {}).",
                                     result.returncode);
}

bool starts_with_lower(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The host and port of an address's authority ("host:port"), which ends at '/', '?' or '#'.
std::string_view authority(std::string_view rest) {
  // With none of the three characters, npos keeps the whole rest. "host:8080/pay" gives
  // "host:8080", and "?q" gives "".
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool is_loopback_authority(std::string_view auth) {
  if (auth.find('@') != std::string_view::npos) return false;  // "127.0.0.1@elsewhere"
  for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!starts_with_lower(auth, host)) continue;
    const std::string_view after = auth.substr(host.size());
    if (after.empty()) return true;
    // Only a ':' followed by digits may follow the host. "localhost:8080" passes, while
    // "localhost:" and "localhost.evil.com" fail.
    if (after[0] != ':' || after.size() == 1) return false;
    for (char c : after.substr(1))
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

}  // namespace

GivePromptBack::~GivePromptBack() { utils::receive_command(); }

nlohmann::ordered_json user_id_value(const std::optional<std::string>& user_id) {
  return user_id ? nlohmann::ordered_json(*user_id) : nlohmann::ordered_json(nullptr);
}

bool is_safe_checkout_url(std::string_view url) {
  // Every byte must be visible ASCII: space, control bytes, DEL and all bytes of 0x80 and above
  // are refused.
  if (url.empty() || url.size() > MAX_CHECKOUT_URL_BYTES) return false;
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return false;
  }
  if (starts_with_lower(url, "https://")) return !authority(url.substr(8)).empty();
  if (starts_with_lower(url, "http://")) return is_loopback_authority(authority(url.substr(7)));
  return false;
}

void open_checkout_page(const std::string& url) {
  CheckoutLauncher launcher;
  {
    std::lock_guard lock(slot().mutex);
    // The launcher is copied so that it runs without the lock held. A later set_checkout_launcher
    // does not affect a launch already taken.
    launcher = slot().launcher;
  }
  if (!launcher) launcher = launch_with_xdg_open;
  // A browser start can take seconds (xdg-open may even wait for the browser): never on the loop.
  detail::post_to_worker([launcher, url] {
    try {
      launcher(url);
    } catch (const std::exception& e) {
      logger::get_logger("root")->warn("The browser could not be started: {}", e.what());
    }
  });
}

void set_checkout_launcher(CheckoutLauncher launcher) {
  std::lock_guard lock(slot().mutex);
  slot().launcher = std::move(launcher);
}

tui::StyledText checkout_link_text(const std::string& intro, const std::string& url) {
  tui::StyledText text(intro, "default");
  text.append(url, "blue link " + url);
  return text;
}

}  // namespace zemble::command_handlers
