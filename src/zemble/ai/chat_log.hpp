#pragma once
// The provider-neutral message contract: a conversation handed to a vendor path is made of text
// messages with the roles "system", "user" and "assistant" only. Stateless; any thread.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace zemble::ai {

using Json = nlohmann::ordered_json;

// An argument of the wrong kind (the conversation is not a list, a message is not a record).
class HistoryTypeError : public std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
// A message of the right kind with a wrong role or content.
class HistoryValueError : public std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A new list of new {"role", "content"} records, one per message, in order; null gives [].
// Throws HistoryTypeError / HistoryValueError at the first bad message; the input is unchanged.
Json copy_canonical_history(const Json& messages);

// copy_canonical_history(messages), ending with {"role": "user", "content": prompt}: appended
// unless the last message is already exactly that.
Json build_provider_history(const Json& messages, const std::string& prompt);

}  // namespace zemble::ai
