/*
 * Holds the release notes as a fixed list of sentences, one entry per note, kept in display order.
 */
#include "zemble/config/whats_new.hpp"

namespace zemble::config {

const std::vector<std::string> WHATS_NEW = {
    "Saved chat sessions can be loaded with the /load command.",
    "Multiple large paste operations supported in text inputs.",
    "Use /epic to decompose an epic into smaller goals.",
    "Use /read-goal-set to work on multiple goals defined in a file.",
    "Add support for Gemini 3.8 Flash, GPT 6.1 and fast service tiers.",
};

}  // namespace zemble::config
