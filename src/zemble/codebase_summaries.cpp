// The summary maps that enrich the tree outline and the folder listing. All statements of one call
// run in one worker job on one read-only handle; any failure there only means "no summaries".
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "zemble/codebase.hpp"
#include "zemble/db.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble {

namespace {

constexpr const char* _FILE_SUMMARY_QUERY = "SELECT rel_path, short_summary FROM file_summaries WHERE rel_path IN ({})";
constexpr const char* _FOLDER_SUMMARY_QUERY = "SELECT rel_path, summary FROM folder_summaries WHERE rel_path IN ({})";

constexpr std::size_t _FULL_SCAN_MIN_PATHS = 20 * SUMMARY_BATCH_SIZE;

std::string _fill_placeholders(std::string_view query_template, std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i ? ",?" : "?";
  std::string q(query_template);
  q.replace(q.find("{}"), 2, marks);
  return q;
}

// (rel_path, summary) of one row; a value that is not text is absent.
using _Row = DB::TextPair;

// Rows in the order of `values`; the first row returned for a path wins, and a row whose path was
// not asked for (or is empty) is dropped.
std::vector<_Row> _fetch_rows(DB& db, const char* query_template, const std::vector<std::string>& values) {
  if (values.empty()) return {};
  std::vector<std::optional<_Row>> by_position(values.size());
  std::unordered_map<std::string_view, std::size_t> wanted;  // value -> position, per batch
  // For long path lists one pass over the table beats thousands of bound IN statements; the rows
  // kept are the same.
  if (values.size() > _FULL_SCAN_MIN_PATHS) {
    std::string_view tmpl(query_template);
    std::string scan(tmpl.substr(0, tmpl.find(" WHERE ")));
    for (std::size_t i = 0; i < values.size(); ++i) wanted.emplace(values[i], i);
    for (auto& row : db.lookup_text_pairs(scan, {})) {
      if (!row.first || row.first->empty()) continue;
      auto it = wanted.find(*row.first);
      if (it == wanted.end() || by_position[it->second]) continue;
      by_position[it->second] = std::move(row);
    }
  }
  std::string query;
  std::size_t query_size = 0;
  for (std::size_t start = 0; values.size() <= _FULL_SCAN_MIN_PATHS && start < values.size();
       start += SUMMARY_BATCH_SIZE) {
    std::size_t end = std::min(values.size(), start + SUMMARY_BATCH_SIZE);
    if (end - start != query_size) {
      query = _fill_placeholders(query_template, end - start);
      query_size = end - start;
    }
    std::vector<std::string> params(values.begin() + static_cast<std::ptrdiff_t>(start),
                                    values.begin() + static_cast<std::ptrdiff_t>(end));
    wanted.clear();
    for (std::size_t i = start; i < end; ++i) wanted.emplace(values[i], i);
    for (auto& row : db.lookup_text_pairs(query, params)) {
      if (!row.first || row.first->empty()) continue;
      auto it = wanted.find(*row.first);
      if (it == wanted.end() || by_position[it->second]) continue;
      by_position[it->second] = std::move(row);
    }
  }
  std::vector<_Row> ordered;
  ordered.reserve(values.size());
  for (auto& r : by_position)
    if (r) ordered.push_back(std::move(*r));
  return ordered;
}

SummaryMap _rows_to_summary_map(std::vector<_Row>& rows) {
  SummaryMap map;
  map.reserve(rows.size());
  for (auto& [rel, summary] : rows) {
    if (!rel || rel->empty() || !summary || summary->empty()) continue;
    if (py::strip(*summary).empty()) continue;
    map[*rel] = std::move(*summary);
  }
  return map;
}

using _Rows = SummaryMaps;

// The worker job of one call: every statement on one read-only handle, closed when it ends.
std::function<_Rows()> _fetch_job(std::string db_path,
                                  std::pair<std::vector<std::string>, std::vector<std::string>> targets) {
  return [db_path = std::move(db_path), targets = std::move(targets)]() -> _Rows {
    DB db(db_path, DB::Mode::READ_ONLY);
    auto file_rows = _fetch_rows(db, _FILE_SUMMARY_QUERY, targets.first);
    auto folder_rows = _fetch_rows(db, _FOLDER_SUMMARY_QUERY, targets.second);
    db.close();
    // The maps are built here too, off the loop; nothing in them can fail.
    return SummaryMaps{_rows_to_summary_map(file_rows), _rows_to_summary_map(folder_rows)};
  };
}

}  // namespace

std::vector<std::string> _directory_prefixes(std::string_view path) {
  std::vector<std::string> out;
  std::string acc;
  std::size_t start = 0;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    acc.append(path.substr(start, slash - start));
    acc += '/';
    out.push_back(acc);
    start = slash + 1;
  }
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> _gather_summary_targets(
    std::vector<std::string> paths, bool paths_unique) {
  std::vector<std::string> files = paths_unique ? std::move(paths) : _dedupe_preserve_order(paths);
  std::vector<std::string> folders;
  // Prefixes are views into `files`, which stays put; only a new prefix is copied.
  std::unordered_set<std::string_view> seen;
  for (const std::string& f : files) {
    for (std::size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1)) {
      std::string_view prefix(f.data(), slash + 1);
      if (seen.insert(prefix).second) folders.emplace_back(prefix);
    }
  }
  return {std::move(files), std::move(folders)};
}

std::vector<std::vector<std::string>> _chunk_values(const std::vector<std::string>& values,
                                                    long long batch_size) {
  if (batch_size <= 0) throw std::invalid_argument("Batch size must be positive");
  std::vector<std::vector<std::string>> slices;
  auto size = static_cast<std::size_t>(batch_size);
  for (std::size_t start = 0; start < values.size(); start += size) {
    auto end = std::min(values.size(), start + size);
    slices.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(start),
                        values.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return slices;
}

Awaitable<SummaryMaps> _load_summary_maps(std::vector<std::string> paths, bool paths_unique) {
  std::string db_path = (get_project_state().project_root / env::SUMMARIES_DB).string();
  std::error_code ec;
  if (!std::filesystem::exists(db_path, ec)) co_return SummaryMaps{};
  // No structured bindings, init-captures or temporaries in co_await expressions here: g++ 12
  // mishandles them.
  std::pair<std::vector<std::string>, std::vector<std::string>> targets = _gather_summary_targets(std::move(paths), paths_unique);
  if (targets.first.empty() && targets.second.empty()) co_return SummaryMaps{};

  std::optional<_Rows> rows;
  try {
    std::function<_Rows()> job = _fetch_job(db_path, std::move(targets));
    Awaitable<_Rows> op = run_in_worker(std::move(job));
    rows = co_await std::move(op);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // Summaries only enrich the outline: no map is better than a failed prompt.
  }
  if (!rows) co_return SummaryMaps{};
  co_return std::move(*rows);
}

}  // namespace zemble
