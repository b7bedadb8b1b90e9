#include "zemble/ai/tokenizer.hpp"

namespace zemble::ai {

// Crude estimate: one token per four bytes, rounded up.
std::size_t count_text_tokens(std::string_view text) { return (text.size() + 3) / 4; }

}  // namespace zemble::ai
