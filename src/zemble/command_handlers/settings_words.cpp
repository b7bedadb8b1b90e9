/*
 * Helpers for settings commands: splitting text into words with double-quoted phrases, taking the
 * text after the command word, stripping given words and rendering a configured command for
 * display. Quotes are recognised by their position only; there is no escaping.
 */
#include "zemble/command_handlers/settings_words.hpp"

#include "zemble/support/pytext.hpp"

namespace zemble::command_handlers {
namespace {

bool starts_with_space(std::string_view s) {
  // True when lstrip removes something, that is, when the text begins with whitespace.
  return !s.empty() && py::lstrip(s).size() != s.size();
}

// The offset of the quote that closes a phrase opened at s[0], or npos.
std::size_t closing_quote(std::string_view s) {
  // A quote closes the phrase only when it ends the text or is followed by whitespace. So `"a"b
  // c"` yields the single word `a"b c`.
  for (std::size_t q = s.find('"', 1); q != std::string_view::npos; q = s.find('"', q + 1)) {
    const std::string_view after = s.substr(q + 1);
    if (after.empty() || starts_with_space(after)) return q;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> split_settings_words(std::string_view text) {
  std::vector<std::string> words;
  std::string rest = py::lstrip(text);
  while (!rest.empty()) {
    std::size_t used;
    if (const std::size_t q = rest.front() == '"' ? closing_quote(rest) : std::string::npos;
        q != std::string::npos) {
      words.push_back(rest.substr(1, q - 1));
      used = q + 1;
    } else {
      // Up to the next white space: the first word of the plain split.
      std::string word = py::split_whitespace(rest).front();
      used = word.size();
      words.push_back(std::move(word));
    }
    rest = py::lstrip(std::string_view(rest).substr(used));
  }
  return words;
}

std::string text_after_command(std::string_view line) {
  const std::string stripped = py::strip(line);
  const std::vector<std::string> words = py::split_whitespace(stripped);
  if (words.empty()) return "";
  // Returns everything after the first word, stripped, with inner spacing kept. For example,
  // "/testing set  npm test" gives "set  npm test", and a blank line gives "".
  return py::strip(std::string_view(stripped).substr(words.front().size()));
}

std::vector<std::string> prepare_words(const std::optional<std::vector<std::string>>& words) {
  std::vector<std::string> out;
  if (!words) return out;
  out.reserve(words->size());
  for (const std::string& w : *words) out.push_back(py::strip(w));
  return out;
}

std::string shown_command(const nlohmann::ordered_json& value) {
  if (!py::truthy(value)) return "";
  // Falsy values give ""; values that are not strings are dumped as JSON text before stripping.
  return py::strip(value.is_string() ? value.get<std::string>() : py::dumps(value));
}

}  // namespace zemble::command_handlers
