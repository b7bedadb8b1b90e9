#pragma once
// What the billing commands share: the prompt guard, the user id as payloads carry it, and the
// hosted payment page whose address the billing service sends back (the check made before the
// address is opened or shown, the browser launch, the printed link).
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zemble/tui/styled_text.hpp"

namespace zemble::command_handlers {

// Gives the command prompt back when the handler's scope ends, on every way out.
struct GivePromptBack {
  GivePromptBack() = default;
  GivePromptBack(const GivePromptBack&) = delete;
  GivePromptBack& operator=(const GivePromptBack&) = delete;
  ~GivePromptBack();
};

// The user id as the billing payloads carry it: the text, or null when none is held.
nlohmann::ordered_json user_id_value(const std::optional<std::string>& user_id);

// Longest page address accepted, in bytes.
inline constexpr std::size_t MAX_CHECKOUT_URL_BYTES = 2048;

// True for an address that may be opened and shown: an absolute https:// address with a host, or
// an http:// address of this machine (127.0.0.1, localhost, [::1]: the local stand-in); printable
// ASCII only (no blanks, no control characters) and at most MAX_CHECKOUT_URL_BYTES long.
bool is_safe_checkout_url(std::string_view url);

// Starts the web browser on `url` on a worker thread and returns at once. A launch that fails is
// logged (without the address, a live payment session). Call with checked addresses only.
void open_checkout_page(const std::string& url);

// Replaces the launcher (tests); an empty function restores xdg-open. Called on a worker thread.
using CheckoutLauncher = std::function<void(const std::string& url)>;
void set_checkout_launcher(CheckoutLauncher launcher);

// `intro` in "default" followed by `url` in blue as a link to itself.
tui::StyledText checkout_link_text(const std::string& intro, const std::string& url);

}  // namespace zemble::command_handlers
