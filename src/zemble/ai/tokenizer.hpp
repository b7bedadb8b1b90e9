#pragma once
// Our own token counter: an estimate of a byte-pair tokenizer's count for prompts and files, close
// enough to budget context windows and time-outs. Pure and thread-safe.
#include <cstddef>
#include <string_view>

namespace zemble::ai {

// Estimated number of tokens in `text` (UTF-8; invalid bytes count, never throw).
std::size_t count_text_tokens(std::string_view text);

}  // namespace zemble::ai
