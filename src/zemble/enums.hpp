#pragma once
// The program's enumerations. Each has to_string/from_string helpers where its values are stored
// or shown.
#include <string>
#include <string_view>

namespace zemble {

enum class InputMode { COMMAND, CHAT, PICKER, WAITING_FOR_GOAL, WAITING_FOR_TEXT };
enum class ThinkingLevel { DEFAULT, FAST, MORE, MAX };

std::string_view to_string(InputMode m);
std::string_view to_string(ThinkingLevel t);

}  // namespace zemble
