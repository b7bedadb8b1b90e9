/*
 * Turns a loosely typed history into the strict form the vendor paths send. copy_canonical_history
 * checks each message and copies only its role and content, and build_provider_history adds the
 * current prompt as the final user message.
 */
#include "zemble/ai/chat_log.hpp"

namespace zemble::ai {

Json copy_canonical_history(const Json& messages) {
  Json out = Json::array();
  if (messages.is_null()) return out;
  if (!messages.is_array())
    throw HistoryTypeError("messages must be a list of message dictionaries");
  for (const Json& m : messages) {
    if (!m.is_object()) throw HistoryTypeError("every history message must be a dictionary");
    const auto role = m.find("role");
    const auto content = m.find("content");
    const bool role_ok = role != m.end() && role->is_string() &&
                         (*role == "system" || *role == "user" || *role == "assistant");
    if (!role_ok || content == m.end() || !content->is_string())
      throw HistoryValueError(
          "history messages must contain only text system, user, or assistant messages");
    out.push_back({{"role", *role}, {"content", *content}});
  }
  return out;
}

Json build_provider_history(const Json& messages, const std::string& prompt) {
  Json history = copy_canonical_history(messages);
  const Json current = {{"role", "user"}, {"content", prompt}};
  // The comparison is exact on both keys: a history ending with user "hi" and the prompt "hi"
  // stays as it is.
  if (history.empty() || history.back() != current) history.push_back(current);
  return history;
}

}  // namespace zemble::ai
