/*
 * Validates a transcript name and schedules the transcript writer. A name must pass the character
 * check and must not turn, through transcript_file_name, into one of the program's own files. Only
 * then, and only with a non-empty visible log, is a copy handed to store_chat_transcript as a
 * background task.
 */
#include "zemble/chat_command_handlers/on_chat_save_command.hpp"

#include <array>
#include <exception>
#include <string_view>

#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/store_chat_transcript.hpp"
#include "zemble/utils.hpp"

namespace zemble::chat_command_handlers {

namespace {

// The files and folders the program keeps in its hidden folder, by their names there.
constexpr std::array<std::string_view, 9> RESERVED_NAMES = {
    "summaries.db", "summaries.db-wal", "summaries.db-shm",     "summaries.db-journal",
    "last_goal.md", "last_proposal.md", "last_goal_context.md", "checkpoints",
    "logs"};

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

bool _is_valid_filename(const std::string& filename) {
  if (filename.empty() || filename == "." || filename == "..") return false;
  for (char c : filename) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool _is_reserved_filename(const std::string& filename) {
  // Compared without case, for file systems that ignore it.
  const std::string target = lower_ascii(transcript_file_name(filename));
  for (std::string_view reserved : RESERVED_NAMES)
    if (target == reserved) return true;
  return false;
}

void on_chat_save_command(std::optional<std::string> filename) {
  // An empty name is treated like no name at all, skipping both checks below.
  if (filename && filename->empty()) filename.reset();
  if (filename && !_is_valid_filename(*filename)) {
    utils::cout("\nInvalid filename. Use only letters, numbers, '_', '-' and '.'.", "red");
    return;
  }
  if (filename && _is_reserved_filename(*filename)) {
    utils::cout("\nThe name " + transcript_file_name(filename) +
                    " belongs to a file Zemble keeps itself. Please choose another name.",
                "red");
    return;
  }
  const Json& visible = get_chat_state().visible_chat_log;
  if (!visible.is_array() || visible.empty()) {
    utils::cout("\nNo chat log to save.", "yellow");
    return;
  }
  try {
    // The copy lets the chat keep changing while the writer runs without altering what is saved.
    Json copy = visible;
    utils::background_task(store_chat_transcript(std::move(copy), filename), "chat save");
  } catch (const std::exception& e) {
    logger::get_logger("root")->error("Error scheduling chat transcript save: {}", e.what());
    utils::cout("\nFailed to schedule chat transcript save.", "red");
  }
}

}  // namespace zemble::chat_command_handlers
