/*
 * Has a tool-equipped model write the code for a whole goal or for one subtask and returns the
 * model's deltas. The thinking level is chosen first, then the paths the model may delete. While
 * the deletion-authorisation scope is open, ask_llm runs with the GoalDeltas reply format. A reply
 * without deltas yields an empty array.
 */
#include "zemble/execution/generate_code.hpp"

#include <fmt/format.h>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/tools/log_dev_time.hpp"
#include "zemble/ai/tools/remove_file.hpp"
#include "zemble/env.hpp"
#include "zemble/execution/stage_support.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/thinking_level.hpp"
#include "zemble/logger.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::execution {

namespace {

std::shared_ptr<spdlog::logger> code_log() { return logger::get_logger("generate_code"); }

// remove_file is always offered, but a deletion only goes through when its path is within the
// scope set up in generate_code.
const std::vector<std::string> kTools = {
    "list_folder", "lookup_file_summaries", "view_file",       "save_file",  "patch_file",
    "remove_file", "pattern_replace",       "run_any_command", "fetch_page", "search_web"};

}  // namespace

namespace code {

// Precedence: a non-default issue level, then a non-default override, then the subtask's estimate.
// For example, dev_time 6 exceeds 4.0 and gives MORE, while exactly 4.0 does not; otherwise
// DEFAULT is returned.
ThinkingLevel _select_thinking_for_call(const std::optional<Json>& subtask,
                                        const Json& thinking_override) {
  const ThinkingLevel issue_level = issue_thinking(current_issue());
  if (issue_level != ThinkingLevel::DEFAULT) return issue_level;
  const ThinkingLevel override_level = normalize_issue_thinking(thinking_override);
  if (override_level != ThinkingLevel::DEFAULT) return override_level;
  if (subtask && subtask->is_object() && !subtask->empty()) {
    auto it = subtask->find("dev_time");
    const auto dev_time = it == subtask->end() ? std::nullopt : ai::tools::_parse_dev_time(*it);
    if (dev_time && *dev_time > env::DEV_TIME_THINKING_TRANSITION) {
      const Json task_id = subtask->value("task_id", Json("<unknown>"));
      code_log()->info("Elevating thinking to MORE for subtask {} due to dev_time={}",
                  task_id.is_string() ? task_id.get<std::string>() : task_id.dump(), py::format_float(*dev_time));
      return ThinkingLevel::MORE;
    }
  }
  return issue_level;
}

// Outside goal mode this gives nullopt. For a whole goal it gives the proposal's remove_files; for
// a subtask it gives only those of its remove_files whose normalised path is also among the
// proposal's, keeping the subtask's own spelling.
std::optional<std::vector<std::string>> _deletion_paths(const std::optional<Json>& subtask) {
  if (get_workflow_state().workflow_mode != "goal") return std::nullopt;
  const Json issue = current_issue();
  const Json proposal = issue.contains("proposal") && issue["proposal"].is_object()
                            ? issue["proposal"]
                            : Json::object();
  const std::vector<std::string> planned = texts_at(proposal, "remove_files");
  if (!subtask) return planned;
  // A subtask deletes nothing the accepted proposal did not authorise.
  const auto authorised = ai::tools::_normalize_authorized_paths(planned);
  std::vector<std::string> paths;
  for (const auto& path : texts_at(*subtask, "remove_files")) {
    const auto normalised = ai::tools::_normalize_authorized_paths({path});
    // A path that normalises to nothing is dropped.
    if (!normalised.empty() && authorised.count(*normalised.begin())) paths.push_back(path);
  }
  return paths;
}

}  // namespace code

Awaitable<Json> generate_code(std::optional<Json> subtask,
                              std::optional<ThinkingLevel> thinking_override) {
  code_log()->info("==GENERATE_CODE==");
  // (No co_await inside a conditional expression: g++ 12 destroys its temporary twice.)
  std::string prompt;
  if (subtask)
    prompt = co_await code::_build_prompt_for_subtask(*subtask);
  else
    prompt = co_await code::_build_prompt_for_goal();
  ai::LlmParams params;
  params.response_format = &reply_formats::GoalDeltas();
  params.tools = kTools;
  // The override is passed as its name so normalize_issue_thinking reads it like an issue field;
  // without one, a null JSON value yields DEFAULT.
  const ThinkingLevel thinking = code::_select_thinking_for_call(
      subtask, thinking_override ? Json(std::string(name_of(*thinking_override))) : Json());
  const auto deletion_paths = code::_deletion_paths(subtask);
  Json outputs;
  {
    // The authorisation covers only the model call and ends at the closing brace, before the
    // answer is read.
    ai::tools::goal_deletion_authorization scope(deletion_paths);
    const auto models =
        ai::get_llm_roster(LlmPurpose::GENERATE_CODE, thinking, issue_llm_family(current_issue()));
    outputs = co_await ai::ask_llm(models, prompt, params);
  }
  const Json& answer = ai::first_answer(outputs);
  // The deltas are returned as the model gave them; a reply without them gives [].
  if (answer.is_object() && answer.contains("deltas")) co_return answer["deltas"];
  co_return Json::array();
}

}  // namespace zemble::execution
