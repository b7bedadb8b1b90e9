/*
 * Formats chat messages as Markdown blocks and saves them atomically under the project's private
 * folder. store_chat_transcript normalises its input, builds the text with format_chat_transcript,
 * picks the name with transcript_file_name, creates the folder and hands the write to a worker.
 * Errors other than cancellation are logged and printed instead of raised.
 */
#include "zemble/store_chat_transcript.hpp"

#include <ctime>
#include <exception>

#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/utils.hpp"

namespace zemble {

namespace {

// A message that is not an object throws, which the caller reports as a failure. A missing or null
// key gives "", and a non-string value is written as its JSON text, so 42 becomes "42".
std::string text_of(const Json& m, const char* key) {
  if (!m.is_object()) throw std::invalid_argument("a chat message is not a record");
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The role is lowercased (ASCII letters only) and then mapped: "ASSISTANT" or "zemble" give
// "Zemble", "user" gives "User", and any other role gets its first letter capitalised, so "SYSTEM"
// gives "System".
std::string heading(std::string role) {
  for (char& c : role)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (role == "assistant" || role == "zemble") return "Zemble";
  if (role == "user") return "User";
  if (role.empty()) return "Message";
  if (role[0] >= 'a' && role[0] <= 'z') role[0] = static_cast<char>(role[0] - 'a' + 'A');
  return role;
}

}  // namespace

// Example: "notes.txt" is true, while ".env" and "notes." are false and get ".md" added.
bool has_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && dot != name.size() - 1;
}

std::string transcript_file_name(const std::optional<std::string>& filename,
                                 std::chrono::system_clock::time_point now) {
  // An empty name is treated like no name; localtime_r is the reentrant form, so concurrent calls
  // share no static tm.
  if (!filename || filename->empty()) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &local);
    return "chat_transcript_" + std::string(buf) + ".md";
  }
  return has_extension(*filename) ? *filename : *filename + ".md";
}

std::string format_chat_transcript(const Json& messages) {
  std::string out;
  bool first = true;
  for (const Json& m : messages) {
    if (!first) out += "\n";
    first = false;
    out += "### " + heading(text_of(m, "role")) + "\n" + text_of(m, "content") + "\n";
  }
  return out;
}

Awaitable<void> store_chat_transcript(Json messages, std::optional<std::string> filename) {
  std::exception_ptr error;
  try {
    // A payload that is not an array is saved as an empty transcript instead of being rejected.
    if (!messages.is_array()) messages = Json::array();
    std::string text = format_chat_transcript(messages);
    const auto path =
        get_project_state().project_root / env::ZEMBLE_DIR / transcript_file_name(filename);
    std::filesystem::create_directories(path.parent_path());
    auto write = [path, text = std::move(text)] { write_file_atomic(path, text); };
    Awaitable<void> op = run_in_worker(std::move(write));
    co_await std::move(op);
    utils::cout("\nChat transcript saved to: " + path.string(), "green");
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  if (is_cancelled(error)) std::rethrow_exception(error);
  logger::root_log()->error("Failed to store chat transcript: {}", describe(error));
  // The user would otherwise believe the conversation was kept.
  utils::cout("\nFailed to save chat transcript: " + describe(error), "red");
}

}  // namespace zemble
