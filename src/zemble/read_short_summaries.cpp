#include "zemble/read_short_summaries.hpp"

#include <functional>
#include <unordered_set>

#include "zemble/db.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"

namespace zemble {

namespace {

std::string _text(const DbRow& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

using ShortSummaries = std::unordered_map<std::string, std::string>;

// Built outside the coroutine: g++ 12 mishandles init-captures of coroutine parameters.
std::function<ShortSummaries()> _read_job(std::string db_path, std::optional<std::vector<std::string>> filepaths) {
  return [db_path = std::move(db_path), filepaths = std::move(filepaths)] {
    DB db(db_path, DB::Mode::READ_ONLY);
    std::vector<DbRow> rows;
    if (!filepaths) {
      rows = db.query("SELECT rel_path, short_summary FROM file_summaries");
    } else {
      std::vector<std::string> unique;
      std::unordered_set<std::string> seen;
      for (const auto& p : *filepaths)
        if (seen.insert(p).second) unique.push_back(p);
      if (unique.empty()) {
        db.open();
        return std::unordered_map<std::string, std::string>{};
      }
      rows = db.query_in_batches("SELECT rel_path, short_summary FROM file_summaries WHERE rel_path", unique);
    }
    db.close();
    std::unordered_map<std::string, std::string> summaries;
    for (const auto& row : rows) summaries[_text(row.at("rel_path"))] = _text(row.at("short_summary"));
    return summaries;
  };
}

}  // namespace

Awaitable<std::unordered_map<std::string, std::string>> read_short_summaries(
    std::optional<std::vector<std::string>> filepaths) {
  std::string db_path = (get_project_state().project_root / env::SUMMARIES_DB).string();
  std::error_code ec;
  // A reader never creates the database: before the first index there is simply nothing stored.
  if (!std::filesystem::exists(db_path, ec)) co_return std::unordered_map<std::string, std::string>{};
  // Made before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
  std::function<ShortSummaries()> job = _read_job(db_path, std::move(filepaths));
  Awaitable<ShortSummaries> op = run_in_worker(std::move(job));
  co_return co_await std::move(op);
}

}  // namespace zemble
