/*
 * Loads a saved chat transcript from the project's hidden folder into the chat state.
 * on_chat_load_command checks the name lexically before touching the disk and again after
 * resolving links. It reads the file on a worker and splits it into messages with
 * _parse_transcript. After waiting out any running answer, it swaps both chat logs and bumps
 * log_generation. The heading pattern is compiled once and shared by every parse.
 */
#include "zemble/chat_command_handlers/on_chat_load_command.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "zemble/ai/tools/save_file.hpp"
#include "zemble/chat_driver.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/store_chat_transcript.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::chat_command_handlers {

namespace fs = std::filesystem;

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Compiled on first use and kept for the process: multiline so ^ and $ match at each line,
// caseless and Unicode-aware; a compile failure throws logic_error.
const pcre2_code* heading_pattern() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
    const char* p = "^###\\s+(User|Zemble|Assistant)\\s*$";
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p), PCRE2_ZERO_TERMINATED,
                                  PCRE2_MULTILINE | PCRE2_CASELESS | PCRE2_UTF | PCRE2_UCP, &err,
                                  &off, nullptr);
    if (!c) throw std::logic_error("the transcript heading pattern does not compile");
    return std::unique_ptr<pcre2_code, CodeDeleter>(c);
  }();
  return code.get();
}

// True when `p` lies inside `base` (both in the same form, lexical or resolved).
bool inside(const fs::path& p, const fs::path& base) {
  // E.g. base /a/.zemble and p /a/.zemble/x.md give "x.md"; p equal to base gives "." and p
  // outside gives a path starting with "..", and both of those are refused.
  const fs::path rel = p.lexically_relative(base);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Lets an answer that is being computed end first, so the loaded conversation never receives it.
Awaitable<void> wait_for_running_answer() {
  ChatState& chat = get_chat_state();
  // Loops because another answer may start while the previous one is awaited; the task is copied
  // out of the state before it is joined.
  while (chat.current_chat_task && !chat.current_chat_task->done()) {
    const Task running = *chat.current_chat_task;
    co_await running.join();
  }
}

void refuse_outside(const fs::path& base) {
  utils::cout("\nOnly transcripts inside " + base.string() + " can be loaded.", "red");
}

}  // namespace

Json _parse_transcript(const std::string& content) {
  Json messages = Json::array();
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
      pcre2_match_data_create_from_pattern(heading_pattern(), nullptr));
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(content.data());
  struct Heading {
    std::string role;
    std::size_t body_start;
    std::size_t next_start;
  };
  std::vector<Heading> headings;
  // Each heading's body runs from the end of its heading line to the start of the next match;
  // next_start begins as the end of the text and is replaced when a later heading is found.
  std::size_t offset = 0;
  while (offset <= content.size()) {
    const int rc = pcre2_match(heading_pattern(), subject, content.size(), offset, 0, md.get(), nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    if (!headings.empty()) headings.back().next_start = ov[0];
    headings.push_back({content.substr(ov[2], ov[3] - ov[2]), ov[1], content.size()});
    offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  for (const Heading& h : headings) {
    const std::string body = py::strip(content.substr(h.body_start, h.next_start - h.body_start));
    if (body.empty()) continue;
    std::string role = py::strip(h.role);
    for (char& c : role)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only "user" keeps its role; Zemble and Assistant headings both become assistant messages.
    messages.push_back({{"role", role == "user" ? "user" : "assistant"}, {"content", body}});
  }
  return messages;
}

Awaitable<void> on_chat_load_command(std::optional<std::string> filename) {
  if (!filename || filename->empty()) {
    utils::cout("\nUsage: /load <filename>", "yellow");
    co_return;
  }
  const fs::path base = get_project_state().project_root / env::ZEMBLE_DIR;
  const fs::path candidate = base / *filename;
  // Transcripts live in the hidden folder; any other file would go to the model.
  if (fs::path(*filename).is_absolute() || !inside(candidate.lexically_normal(), base.lexically_normal())) {
    refuse_outside(base);
    co_return;
  }
  fs::path path = candidate;
  std::string name = *filename;
  // A name such as "notes" that is not a file and has no extension tries "notes.md"; a trailing
  // dot opts out of this.
  if (!is_regular(path) && !has_extension(candidate.filename().string()) && !name.ends_with(".")) {
    fs::path with_md = candidate;
    with_md += ".md";
    if (is_regular(with_md)) {
      path = with_md;
      name = with_md.filename().string();
    }
  }
  if (!is_regular(path)) {
    utils::cout("\nFile not found: " + candidate.string(), "red");
    co_return;
  }
  std::error_code ec;
  // The paths are compared again after resolving links, so a link inside the folder that points
  // outside is refused.
  const fs::path resolved = fs::canonical(path, ec);
  const fs::path resolved_base = fs::canonical(base, ec);
  if (ec || !inside(resolved, resolved_base)) {
    refuse_outside(base);
    co_return;
  }

  std::exception_ptr error;
  try {
    // Read on a worker thread so the loop is not blocked; the path is captured by value for that
    // thread.
    auto read = [resolved] { return ai::tools::read_tool_text(resolved); };
    Awaitable<std::string> op = run_in_worker(std::move(read));
    const std::string text = co_await std::move(op);
    Json parsed = _parse_transcript(text);
    if (parsed.empty()) {
      utils::cout("\nFailed to parse any messages from the transcript.", "red");
      co_return;
    }
    std::string system = co_await build_chat_system_message();
    co_await wait_for_running_answer();
    ChatState& chat = get_chat_state();
    Json log = Json::array({{{"role", "system"}, {"content", std::move(system)}}});
    for (const Json& m : parsed) log.push_back(m);
    chat.chat_log = std::move(log);
    // The visible log holds the messages without the system message; bumping log_generation makes
    // a compaction in flight drop its result.
    chat.visible_chat_log = parsed;
    ++chat.log_generation;
    utils::cout("\nSuccessfully loaded " + std::to_string(parsed.size()) + " messages from " + name +
                    ".",
                "green");
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  // Cancellation passes through; any other error is logged and printed, never raised.
  if (is_cancelled(error)) std::rethrow_exception(error);
  logger::get_logger("root")->error("Error loading chat transcript from {}: {}", name,
                                      describe(error));
  utils::cout("\nFailed to load chat transcript: " + describe(error), "red");
}

}  // namespace zemble::chat_command_handlers
