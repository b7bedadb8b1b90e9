#pragma once
// The usage log: one JSON line per session with its final totals, appended to the file that the
// --usage option names. Lines only accumulate; several sessions may append to one file at once.
// Uses no other module of the program, only the platform.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble {

// Appends the session's totals to `output_path` (~ and $VARIABLES expanded, parent folders
// created). Token counts are whole numbers (null, 0 or "" give 0; 12.9 gives 12; a text must be a
// whole-number numeral), cost and dev_time are rounded to two places. The file work runs on a
// worker thread; its failures are logged on the root logger and never raised. Raises only for a
// value that cannot be converted (before any file work) and Cancelled.
Awaitable<void> record_usage_jsonl(std::string output_path, nlohmann::ordered_json input_tokens,
                                   nlohmann::ordered_json output_tokens,
                                   nlohmann::ordered_json cost, nlohmann::ordered_json dev_time);

// The pieces, exposed for tests.

// The record {timestamp, input_tokens, output_tokens, cost, dev_time}; the timestamp is `now` in
// UTC cut to whole seconds ("2025-01-02T03:04:05Z"). A cost or time that is not finite is written
// as null, so the line stays JSON.
nlohmann::ordered_json _build_metrics(const nlohmann::ordered_json& input_tokens,
                                      const nlohmann::ordered_json& output_tokens,
                                      const nlohmann::ordered_json& cost,
                                      const nlohmann::ordered_json& dev_time,
                                      std::chrono::system_clock::time_point now =
                                          std::chrono::system_clock::now());
// The record as compact JSON followed by one line feed.
std::string _serialize_metrics(const nlohmann::ordered_json& metrics);
// `path_str` with a leading ~ or ~name expanded, then $NAME and ${NAME} (unset ones stay).
std::filesystem::path _prepare_path(const std::string& path_str);

// How long the whole-file lock is waited for before the line is appended without it.
inline constexpr std::chrono::milliseconds USAGE_LOCK_WAIT{10'000};

// Appends `data` under the whole-file lock, waiting at most `lock_wait` for it. Throws when the
// line was not written completely; a short write is continued.
void _write_with_fcntl(const std::filesystem::path& path, const std::string& data,
                       std::chrono::milliseconds lock_wait = USAGE_LOCK_WAIT);
// Runs on the worker: prepares the path, creates the parent folders (these failures are thrown)
// and tries the write methods in turn; a later method runs only when nothing reached the file.
void _blocking_append_usage(const std::string& path_str, const std::string& data,
                            std::chrono::milliseconds lock_wait = USAGE_LOCK_WAIT);

}  // namespace zemble
