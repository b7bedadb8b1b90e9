#pragma once
// The per-file stage of the codebase index: brings the file_summaries table up to date with the
// project's file list. Changed files are found by size, modification time and checksum, sent to the
// LLM in token-bounded groups (large files in overlapping chunks) under one semaphore, and stored
// as rows through the database handle's queued writes. Loop thread only.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/db.hpp"
#include "zemble/env.hpp"
#include "zemble/support/task.hpp"

namespace zemble {

using Json = nlohmann::ordered_json;

// The paths stored by the run and the paths whose rows were deleted, each sorted.
using FileSummariesResult = std::pair<std::vector<std::string>, std::vector<std::string>>;

// Throws ZembleError "Problem generating summaries: <cause>" with the failure as its cause. `db`
// (borrowed) is flushed and closed when the run ends; without one the run opens its own.
Awaitable<FileSummariesResult> make_file_summaries(DB* db = nullptr);

// --- exposed for tests ---

// `obj`[key], or null when `obj` is no record or lacks the key.
Json _field(const Json& obj, const std::string& key);

// Change detection: the text files of `filepaths` without a row or whose row no longer matches.
Awaitable<std::vector<std::string>> _get_files_to_summarise(std::vector<std::string> filepaths,
                                                            std::filesystem::path project_root,
                                                            DB& db);
std::string _get_mime_type(const std::string& file_path);
std::optional<long long> _get_num_lines(const std::string& filepath);
// (size, mtime in nanoseconds) of a project-relative file; throws on failure.
std::pair<long long, long long> _get_file_stats(const std::string& filepath);
// Lower-case hex digest ("blake2b": 16-byte BLAKE2b, "sha256"); nullopt when the file is missing or
// the algorithm unknown.
std::optional<std::string> _gen_checksum(const std::filesystem::path& file_path,
                                         const std::string& algorithm = "blake2b");

// What one file's summary was made from: the text sent and the metadata read before reading it.
struct FileSnapshot {
  std::string contents;
  long long size = 0;
  long long mtime_ns = 0;
  std::string checksum;  // blake2b of the bytes read
};

// A summary record with the snapshot of the content it describes.
struct SummaryRecord {
  Json record;
  std::optional<FileSnapshot> snapshot;
};

// Groups of target paths, each at most `token_limit` tokens; larger files stand alone.
Awaitable<std::vector<std::vector<std::string>>> _group_files(
    std::vector<std::string> files_to_summarise, long long token_limit);
// [start, end) token windows of a text of `total_length` tokens, overlapping by a tenth.
std::vector<std::pair<long long, long long>> _chunk_windows(long long total_length,
                                                            long long chunk_size);
// The single-file path: one request, or chunks plus a combining request above `chunk_limit`.
// Empty when the file vanished or no summary came about.
Awaitable<std::vector<SummaryRecord>> _summarise_file(
    std::string rel_path, Semaphore& semaphore,
    long long chunk_limit = env::FILE_CHUNK_TOKEN_LIMIT);
Awaitable<std::vector<SummaryRecord>> _summarise_group(
    std::vector<std::string> file_group, Semaphore& semaphore,
    long long chunk_limit = env::FILE_CHUNK_TOKEN_LIMIT);
// Queues the row of `rel_path`; size, mtime and checksum come from `snapshot`.
Awaitable<void> _enqueue_summary_update(DB& db, std::string rel_path, Json summary_data,
                                        const FileSnapshot& snapshot);

// The run with its limits given (tests and benchmarks).
struct FileSummariesLimits {
  int max_workers = env::MAX_AI_WORKERS;
  long long batch_tokens = env::FILE_BATCH_TOKEN_LIMIT;
  long long chunk_tokens = env::FILE_CHUNK_TOKEN_LIMIT;
};
Awaitable<FileSummariesResult> make_file_summaries(DB* db, FileSummariesLimits limits);

}  // namespace zemble
