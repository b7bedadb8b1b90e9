/*
 * Reads the goal-context file left by the previous goal and asks the model to summarise it.
 * load_prior_goal_context resolves the file's path and checks it is a regular file itself, not a
 * link. It then reads it through _load_prev_goal_context, wraps the text in the summarising prompt
 * and returns the model's first answer. Every failure before the model call ends in a log line and
 * nullopt.
 */
#include "zemble/goal_stages/load_prior_goal_context.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/charset.hpp"
#include "zemble/utils.hpp"

namespace zemble::goal_stages {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::optional<std::string> _load_prev_goal_context(const fs::path& file_path) {
  try {
    // O_NOFOLLOW: the path was resolved already; a link swapped in since is not followed.
    const int fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    std::string text;
    // Reads in 64 KiB chunks until read returns 0; an interrupted read is retried, not treated as
    // an error.
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error(reason);
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The check runs on the whole file only after it has been read, since a chunk boundary can
    // split a multi-byte character.
    if (!web::is_valid_utf8(text)) throw std::runtime_error("the file is not valid UTF-8 text");
    return text;
  } catch (const std::exception& e) {
    logger::get_logger("root")->warn("Unable to read previous goal context from {}: {}",
                                     file_path.string(), e.what());
    return std::nullopt;
  }
}

std::string _build_prior_context_prompt(const std::string& context) {
  return "\n# Task\nA task was previously completed and the details of the task provide useful\n"
         "context for any new related tasks. The details of the previous task are\nprovided in the "
         "following sections:\n\n  - Goal: The previous goal.\n  - Implementation Plan: The "
         "implementation plan that was created to achieve\n    the goal.\n  - Code Changes: A "
         "brief "
         "summary of the code changes that were made. Full\n    code changes are not provided and "
         "it "
         "is not known if the changes were\n    successful in achieving the goal.\n  - Previous "
         "Goal "
         "Context: If the previous task was itself a continuation of an\n    earlier task, a "
         "summary "
         "of that earlier goal and implementation.\n\nYour task is to summarise the key points of "
         "the previous task appropriately\nfor a developer to read as context for new related "
         "tasks."
         "\n\n# Previous Task Details\n```markdown\n" +
         context + "\n```\n";
}

Awaitable<std::optional<std::string>> load_prior_goal_context(Json issue) {
  auto log = logger::get_logger("root");
  log->info("==LOAD_PRIOR_GOAL_CONTEXT==");
  std::optional<fs::path> path;
  try {
    // A path the resolver rejects leaves `path` empty, which the check below treats as no file.
    path = utils::resolve_abs_path(env::PREV_GOAL_CONTEXT_FILE);
  } catch (const ZembleError& e) {
    log->warn("Previous goal context file not used: {}", e.what());
  }
  std::error_code ec;
  // symlink_status looks at the entry itself, so a symlink, even to a regular file, is skipped;
  // with `ec` a failed lookup reports no regular file instead of throwing.
  if (!path || !fs::is_regular_file(fs::symlink_status(*path, ec))) {
    log->info("No last goal context file found; skipping summarisation.");
    co_return std::nullopt;
  }
  const auto context = _load_prev_goal_context(*path);
  if (!context) {
    log->info("Previous goal context file could not be read; skipping summarisation.");
    co_return std::nullopt;
  }
  const std::string prompt = _build_prior_context_prompt(*context);
  // The logged prompt carries the whole file text.
  log->debug("{}", prompt);
  const auto models =
      ai::get_llm_roster(LlmPurpose::SUMMARIES, ThinkingLevel::DEFAULT, issue_llm_family(issue));
  const Json outputs = co_await ai::ask_llm(models, prompt);
  const Json& answer = ai::first_answer(outputs);
  // An answer that is not text, or is empty text, gives nullopt.
  if (answer.is_string() && !answer.get<std::string>().empty()) co_return answer.get<std::string>();
  co_return std::nullopt;
}

}  // namespace zemble::goal_stages
