/*
 * Reads the file_summaries rows on a worker thread and decodes each data_json text into a JSON
 * object keyed by rel_path. read_codebase_summaries checks on the loop thread that the database
 * file exists, then builds the job with _read_job and awaits run_in_worker. _read opens the
 * database read-only, removes repeated paths and queries either all rows or the given paths in
 * batches. _collect_rows then checks each row and decodes it through _parse_data. Every failure
 * except Cancelled is logged and turned into an empty map.
 */
#include "zemble/read_codebase_summaries.hpp"

#include <functional>
#include <unordered_set>

#include "zemble/db.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"

namespace zemble {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t BATCH_SIZE = 100;  // paths bound into one statement

// Decodes one data_json text; nullopt for no usable record.
std::optional<Json> _parse_data(const Json& raw_json, const std::string& rel_path) {
  // A non-text value is a structural error and is thrown, unlike malformed JSON, which is logged
  // and skipped. The outer handler turns the throw into an empty result for the whole read.
  if (!raw_json.is_string()) throw ZembleError("data_json of " + rel_path + " is not text");
  Json parsed;
  try {
    parsed = Json::parse(raw_json.get_ref<const std::string&>());
  } catch (const Json::parse_error& e) {
    logger::root_log()->error("Invalid JSON for entry {}: {}", rel_path, e.what());
    return std::nullopt;
  }
  // Valid JSON that is not an object, such as "[1]" or "3", is dropped without a log line.
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

void _collect_rows(const std::vector<DbRow>& rows, SummaryRecords& results) {
  for (const auto& row : rows) {
    if (!row.is_object()) throw ZembleError("summary row is not a record");
    auto rel = row.find("rel_path");
    // Rows with a null or empty rel_path carry no key to store under and are skipped.
    if (rel == row.end() || rel->is_null()) continue;
    if (!rel->is_string()) throw ZembleError("rel_path of a summary row is not text");
    const std::string& rel_path = rel->get_ref<const std::string&>();
    if (rel_path.empty()) continue;
    auto data = row.find("data_json");
    // A missing data_json is treated as empty text. Parsing that fails, so the row is logged and
    // left out.
    Json raw = data == row.end() ? Json("") : *data;
    if (!raw.is_string() && !raw.is_null())
      throw ZembleError("data_json of " + rel_path + " is not text");
    auto record = _parse_data(raw, rel_path);
    // An empty object "{}" is left out. If two rows share a rel_path, the later row wins.
    if (record && !record->empty()) results[rel_path] = std::move(*record);
  }
}

SummaryRecords _read(const std::string& db_path,
                     const std::optional<std::vector<std::string>>& filepaths) {
  DB db(db_path, DB::Mode::READ_ONLY);
  SummaryRecords results;
  // An absent list means every stored row. An empty list means no rows at all (see below).
  if (!filepaths) {
    _collect_rows(db.query("SELECT rel_path, data_json FROM file_summaries"), results);
    return results;
  }
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  // Repeats are removed while keeping first-seen order, so each path is bound once.
  for (const auto& p : *filepaths)
    if (seen.insert(p).second) unique.push_back(p);
  if (unique.empty()) {
    db.open();
    return results;
  }
  // At most BATCH_SIZE paths are bound per statement: 250 unique paths give three statements of
  // 100, 100 and 50.
  _collect_rows(db.query_in_batches("SELECT rel_path, data_json FROM file_summaries WHERE rel_path",
                                    unique, BATCH_SIZE),
                results);
  return results;
}

// Built outside the coroutine: g++ 12 mishandles init-captures of coroutine parameters.
std::function<SummaryRecords()> _read_job(std::string db_path,
                                          std::optional<std::vector<std::string>> filepaths) {
  return [db_path = std::move(db_path), filepaths = std::move(filepaths)] {
    return _read(db_path, filepaths);
  };
}

}  // namespace

Awaitable<SummaryRecords> read_codebase_summaries(
    std::optional<std::vector<std::string>> filepaths) {
  std::string db_path = (get_project_state().project_root / env::SUMMARIES_DB).string();
  std::error_code ec;
  // The error_code overload makes a failed check count as a missing file instead of throwing.
  if (!std::filesystem::exists(db_path, ec)) {
    logger::root_log()->info("Summaries DB {} not found. Returning empty summaries.", db_path);
    co_return SummaryRecords{};
  }
  try {
    // Made before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
    std::function<SummaryRecords()> job = _read_job(db_path, std::move(filepaths));
    Awaitable<SummaryRecords> op = run_in_worker(std::move(job));
    co_return co_await std::move(op);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    logger::root_log()->error("Error reading summaries from {}: {}", db_path, e.what());
  }
  co_return SummaryRecords{};
}

}  // namespace zemble
