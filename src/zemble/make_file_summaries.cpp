// The file-summaries run, change detection and the row format.
#include "zemble/make_file_summaries.hpp"

#include <magic.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;

// Seconds and nanoseconds of st_mtim are folded into one nanosecond count, the unit of the
// mtime_ns column, so stored and current values compare exactly; 1700000000 s and 5 ns give
// 1700000000000000005.
long long mtime_ns_of(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// File-name guesses for types the content detector leaves open.
std::optional<std::string> mime_from_name(const fs::path& p) {
  // Built once on first call; keys keep the leading dot because fs::path::extension returns it,
  // and a name without an extension yields "", which no key matches.
  static const std::map<std::string, std::string> table = {
      {".txt", "text/plain"},        {".md", "text/markdown"},    {".html", "text/html"},
      {".css", "text/css"},          {".csv", "text/csv"},        {".js", "text/javascript"},
      {".json", "application/json"}, {".xml", "application/xml"}, {".py", "text/x-python"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".pdf", "application/pdf"}, {".zip", "application/zip"},
      {".gz", "application/gzip"},   {".sh", "application/x-sh"}, {".yaml", "application/yaml"}};
  // Lower-cased so "README.MD" finds ".md".
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (auto it = table.find(ext); it != table.end()) return it->second;
  return std::nullopt;
}

// One libmagic cookie per thread: a cookie is not safe to share.
magic_t magic_cookie() {
  // Created lazily on the first call in each thread and closed through magic_close when that
  // thread ends.
  thread_local std::unique_ptr<struct magic_set, void (*)(magic_t)> cookie(nullptr, magic_close);
  if (!cookie) {
    // MAGIC_MIME_TYPE makes magic_file return the bare type such as "text/plain"; MAGIC_ERROR
    // reports failures to open files instead of writing them into the result.
    magic_t m = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    // A null path loads libmagic's default database. A failed load closes the half-made cookie and
    // throws, and nothing is cached, so the next call on this thread tries again.
    if (m && magic_load(m, nullptr) != 0) {
      magic_close(m);
      m = nullptr;
    }
    if (!m) throw std::runtime_error("the file-type detector could not be loaded");
    cookie.reset(m);
  }
  return cookie.get();
}

// Keyed on rel_path: a new path inserts a row, an existing one has every column replaced and
// updated_at refreshed. The placeholder order (path, JSON, checksum, short summary, size, mtime)
// must match the parameters pushed in _enqueue_summary_update.
const char* const kUpsert =
    "INSERT INTO file_summaries (rel_path, data_json, checksum, short_summary, size, mtime_ns) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(rel_path) DO UPDATE SET data_json=excluded.data_json, "
    "checksum=excluded.checksum, short_summary=excluded.short_summary, size=excluded.size, "
    "mtime_ns=excluded.mtime_ns, updated_at=CURRENT_TIMESTAMP";

// Null, strings and zero all count as missing metadata, so a row stored with size 0, such as that
// of an empty file, always goes on to the checksum comparison.
bool numeric_nonzero(const Json& v) { return v.is_number() && v.get<double>() != 0.0; }

// size, mtime_ns and regular mean something only when ok is true; ok stays false when stat fails.
struct Meta {
  bool ok = false;
  bool regular = false;
  long long size = 0;
  long long mtime_ns = 0;
};

// stat follows symbolic links, so a link to a regular file reports as regular with its target's
// size and time.
Meta read_meta(const std::string& abs_text) {
  struct stat st;
  Meta m;
  if (::stat(abs_text.c_str(), &st) != 0) return m;
  m.ok = true;
  m.regular = S_ISREG(st.st_mode);
  m.size = st.st_size;
  m.mtime_ns = mtime_ns_of(st);
  return m;
}

// Change detection for one file: true when it must be summarised.
Awaitable<bool> process_file(const std::string& rel_path, const fs::path& project_root, DB& db) {
  // Steps run cheapest first: path check, stat, file type, MIME type, stored row, size and mtime,
  // and only then a full read for the checksum.
  const fs::path abs_path = project_root / rel_path;
  // A link leading outside the project is never read: its content would reach the model.
  try {
    // Only the exception matters here; the resolved path is discarded and abs_path below stays the
    // plain join.
    utils::resolve_abs_path(rel_path);
  } catch (const std::exception& e) {
    logger::root_log()->debug("_get_files_to_summarise: Skipping {}: {}", rel_path, e.what());
    co_return false;
  }
  const std::string abs_text = abs_path.string();
  // The stat runs on a worker thread so the loop thread never blocks on the filesystem.
  auto stat_op = run_in_worker([abs_text] { return read_meta(abs_text); });
  const Meta meta = co_await std::move(stat_op);
  if (!meta.ok) {
    logger::root_log()->debug("Skipping {}: stat failed (likely deleted or inaccessible).",
                              rel_path);
    co_return false;
  }
  if (!meta.regular) {
    logger::root_log()->debug("_get_files_to_summarise: Skipping non-regular file: {}", rel_path);
    co_return false;
  }
  const long long st_size = meta.size;
  const long long st_mtime_ns = meta.mtime_ns;
  auto mime_op = run_in_worker([abs_text] { return _get_mime_type(abs_text); });
  const std::string mime_type = co_await std::move(mime_op);
  if (!utils::is_text_mime(mime_type)) {
    logger::root_log()->debug("_get_files_to_summarise: Skipping non-text mime '{}' for {}",
                              mime_type, rel_path);
    co_return false;
  }
  // Any DB error other than cancellation is treated like a missing row, so the file is
  // re-summarised rather than the run aborting.
  std::optional<DbRow> row;
  try {
    std::string sql = "SELECT checksum, size, mtime_ns FROM file_summaries WHERE rel_path = ?";
    DbParams params;
    params.emplace_back(rel_path);
    row = co_await db.fetch_one(std::move(sql), std::move(params));
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    logger::root_log()->warn("_get_files_to_summarise: Unexpected DB error for {}: {}", rel_path,
                             e.what());
    row.reset();
  }
  if (!row || row->empty()) {
    logger::root_log()->debug(
        "_get_files_to_summarise: No DB row for {}; queueing re-summarisation.", rel_path);
    co_return true;
  }
  const Json stored_checksum = _field(*row, "checksum");
  const Json stored_size = _field(*row, "size");
  const Json stored_mtime = _field(*row, "mtime_ns");
  if (!numeric_nonzero(stored_size) || !numeric_nonzero(stored_mtime)) {
    logger::root_log()->debug(
        "_get_files_to_summarise: Stored metadata incomplete for {}; scheduling checksum "
        "verification.",
        rel_path);
  } else if (stored_size.get<long long>() == st_size &&
             stored_mtime.get<long long>() == st_mtime_ns) {
    logger::root_log()->debug("_get_files_to_summarise: Size and mtime unchanged for {}; skipping.",
                              rel_path);
    co_return false;
  } else {
    logger::root_log()->debug(
        "_get_files_to_summarise: Size or mtime mismatch for {}; verifying checksum.", rel_path);
  }
  // Without a stored digest there is nothing to compare, so the file is queued at once.
  if (!stored_checksum.is_string() || stored_checksum.get<std::string>().empty()) {
    logger::root_log()->info(
        "_get_files_to_summarise: Missing stored checksum for {}; queueing re-summarisation.",
        rel_path);
    co_return true;
  }
  const std::string stored = stored_checksum.get<std::string>();
  // The algorithm is inferred from the stored digest's length: 64 hex digits is a 32-byte SHA-256;
  // anything else, such as the 32 digits of a 16-byte BLAKE2b, is checked as blake2b, and a length
  // that fits neither simply mismatches and queues the file.
  std::string algo = "blake2b";
  if (stored.size() == 64) algo = "sha256";
  std::optional<std::string> computed;
  try {
    // abs_path and algo are captured by value because the lambda runs on a worker while this
    // coroutine is suspended.
    auto checksum_op = run_in_worker([abs_path, algo] { return _gen_checksum(abs_path, algo); });
    computed = co_await std::move(checksum_op);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    logger::root_log()->warn("_get_files_to_summarise: Checksum computation failed for {}: {}",
                             rel_path, e.what());
    // A failed or absent checksum errs towards re-summarising rather than keeping a row that may
    // be stale.
    co_return true;
  }
  if (!computed) {
    logger::root_log()->debug(
        "_get_files_to_summarise: Checksum generation returned None for {}; queueing.", rel_path);
    co_return true;
  }
  if (*computed != stored) {
    logger::root_log()->info(
        "_get_files_to_summarise: Checksum mismatch for {}; queueing re-summarisation.", rel_path);
    co_return true;
  }
  logger::root_log()->debug(
      "_get_files_to_summarise: Checksum matches stored value for {}; skipping.", rel_path);
  co_return false;
}

// The permit is taken before any filesystem work, so at most the semaphore's count of checks run
// at once, and the Guard returns it on every exit. Errors other than cancellation are logged and
// count as unchanged.
Awaitable<std::optional<std::string>> guarded_check(std::string rel_path, fs::path project_root,
                                                    DB& db, Semaphore& semaphore) {
  co_await semaphore.acquire();
  Semaphore::Guard permit(semaphore);
  try {
    auto check = process_file(rel_path, project_root, db);
    if (co_await std::move(check)) co_return rel_path;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    logger::root_log()->error("Error checking file {}: {}", rel_path, e.what());
  }
  co_return std::nullopt;
}

// Renders a group like a Python list for the logs: {"a.py", "b.py"} gives "['a.py', 'b.py']", an
// empty group "[]".
std::string format_group(const std::vector<std::string>& group) {
  std::string out = "[";
  for (std::size_t i = 0; i < group.size(); ++i) out += (i ? ", '" : "'") + group[i] + "'";
  return out + "]";
}

// Pointers borrowed from make_file_summaries' frame; the stored set's size is the progress
// numerator, num_width the digit count of n used for zero-padding.
struct StoreContext {
  DB* handle;
  std::set<std::string>* stored;
  std::size_t n;
  std::size_t num_width;
};

// Stores one record: its line count, the snapshot's metadata and checksum, a progress line.
Awaitable<void> store_record(StoreContext& ctx, std::string rel_path, SummaryRecord rec) {
  // A failed count becomes JSON null in the record rather than an error.
  auto lines_op = run_in_worker([rel_path]() -> Json {
    auto lines = _get_num_lines(rel_path);
    return lines ? Json(*lines) : Json();
  });
  Json num_lines = co_await std::move(lines_op);
  rec.record[std::string("num_lines")] = std::move(num_lines);
  // Thrown before the row is queued and before the path enters the stored set, so the path stays
  // unstored and the per-file retry in make_file_summaries picks it up.
  if (!rec.snapshot) throw std::runtime_error("no snapshot of the summarised content");
  co_await _enqueue_summary_update(*ctx.handle, rel_path, rec.record, *rec.snapshot);
  // Inserted only after the enqueue returned, so the set holds exactly the paths whose rows were
  // queued.
  ctx.stored->insert(rel_path);
  std::string count = std::to_string(ctx.stored->size());
  // Left-pads the count to the width of n: with n = 120 the seventh record prints "[007/120]". The
  // min keeps the fill count from wrapping if the count were ever longer.
  count.insert(0, ctx.num_width - std::min(ctx.num_width, count.size()), '0');
  utils::cout("[" + count + "/" + std::to_string(ctx.n) + "] Analysed: " + rel_path, "white");
}

}  // namespace

// Returns a copy; arrays, strings, null and absent keys all give null.
Json _field(const Json& obj, const std::string& key) {
  if (!obj.is_object()) return Json();
  auto it = obj.find(key);
  return it == obj.end() ? Json() : *it;
}

// Order of answers: the detector's type unless empty or the unknown marker; "text/plain" when the
// detector reports a system error; the extension table; finally "text/plain". Every path returns a
// string, so callers never see an exception.
std::string _get_mime_type(const std::string& file_path) {
  try {
    // The second magic_cookie() call below returns this same thread's cookie, so magic_errno
    // reports this call's error.
    if (const char* found = magic_file(magic_cookie(), file_path.c_str())) {
      std::string mime = found;
      // "application/octet-stream" is what the detector says when it does not know.
      if (!mime.empty() && mime != "application/octet-stream") return mime;
    } else if (int err = magic_errno(magic_cookie()); err != 0) {
      logger::root_log()->warn(
          "Error accessing {} for MIME type detection: {}. Falling back to 'text/plain'.",
          file_path, std::strerror(err));
      return "text/plain";
    }
    if (auto guess = mime_from_name(file_path)) return *guess;
    logger::root_log()->info(
        "MIME type for {} could not be determined. Falling back to 'text/plain'.", file_path);
  } catch (const std::exception& e) {
    logger::root_log()->error(
        "Unexpected error getting MIME type for {}: {}. Falling back to 'text/plain'.", file_path,
        e.what());
  }
  return "text/plain";
}

// "\r\n", a lone "\r" and a lone "\n" each end one line, and an unterminated last line counts too:
// "a\r\nb\rc\n" gives 3, "abc" gives 1, an empty file 0. Any failure is logged and gives nullopt.
std::optional<long long> _get_num_lines(const std::string& filepath) {
  try {
    // Binary mode keeps "\r\n" untranslated, so the counting below sees both bytes.
    std::ifstream in(utils::resolve_abs_path(filepath), std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the file");
    long long lines = 0;
    bool open_line = false;
    char prev = 0;
    char c = 0;
    while (in.get(c)) {
      if (c == '\n') {
        if (prev != '\r') ++lines;
        open_line = false;
      } else if (c == '\r') {
        ++lines;
        open_line = false;
      } else {
        open_line = true;
      }
      prev = c;
    }
    // End of file also ends the loop; only bad() marks a real read failure.
    if (in.bad()) throw std::runtime_error("read error");
    return lines + (open_line ? 1 : 0);
  } catch (const std::exception& e) {
    logger::root_log()->warn("Could not count lines for {}: {}", filepath, e.what());
    return std::nullopt;
  }
}

// The path goes through resolve_abs_path, so besides a failed stat this throws whatever that
// resolution throws; stat follows links.
std::pair<long long, long long> _get_file_stats(const std::string& filepath) {
  const fs::path p = utils::resolve_abs_path(filepath);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "stat " + p.string());
  return {static_cast<long long>(st.st_size), mtime_ns_of(st)};
}

// "blake2b" is matched in any letter case, "sha256" only exactly as written. A missing file gives
// nullopt; a directory, an unopenable file or a read error throws.
std::optional<std::string> _gen_checksum(const fs::path& file_path, const std::string& algorithm) {
  std::string lower = algorithm;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const bool blake = lower == "blake2b";
  if (!blake && algorithm != "sha256") {
    logger::root_log()->error("Checksum generation: Unsupported algorithm \"{}\".", algorithm);
    return std::nullopt;
  }
  // With ec passed, exists reports an error as false, so an unreachable path is logged as not
  // found rather than thrown.
  std::error_code ec;
  if (!fs::exists(file_path, ec)) {
    logger::root_log()->warn("Checksum generation: File \"{}\" not found.", file_path.string());
    return std::nullopt;
  }
  if (fs::is_directory(file_path, ec))
    throw std::runtime_error("Is a directory: " + file_path.string());
  std::ifstream in(file_path, std::ios::binary);
  if (!in) throw std::runtime_error("Permission denied or unreadable: " + file_path.string());
  // sodium_init may be called repeatedly; only a negative result means failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  crypto_generichash_state b2{};
  crypto_hash_sha256_state s2{};
  // BLAKE2b runs unkeyed with a 16-byte output (32 hex digits), SHA-256 gives 32 bytes (64 hex
  // digits), the length process_file uses to tell them apart.
  if (blake)
    crypto_generichash_init(&b2, nullptr, 0, 16);
  else
    crypto_hash_sha256_init(&s2);
  std::vector<char> block(65536);
  // The last partial block fails read() yet leaves gcount() above zero, so it is still hashed: a
  // 70000-byte file hashes 65536 bytes, then 4464, then stops when gcount() is 0.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    const auto* data = reinterpret_cast<const unsigned char*>(block.data());
    const auto n = static_cast<unsigned long long>(in.gcount());
    if (blake)
      crypto_generichash_update(&b2, data, n);
    else
      crypto_hash_sha256_update(&s2, data, n);
  }
  if (in.bad()) throw std::runtime_error("read error: " + file_path.string());
  // Sized for the larger digest; len decides how many bytes become hex.
  unsigned char digest[32];
  const std::size_t len = blake ? 16 : 32;
  if (blake)
    crypto_generichash_final(&b2, digest, len);
  else
    crypto_hash_sha256_final(&s2, digest);
  // 64 hex digits plus the terminator; sodium_bin2hex writes lower case.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, len);
  return std::string(hex);
}

// This semaphore is sized by env::MAX_AI_WORKERS, not by the run's limits. All checks are created
// up front and gathered; the set drops duplicate input paths and sorts the result, and empty input
// gives an empty list.
Awaitable<std::vector<std::string>> _get_files_to_summarise(std::vector<std::string> filepaths,
                                                            fs::path project_root, DB& db) {
  Semaphore semaphore(env::MAX_AI_WORKERS);
  std::vector<Awaitable<std::optional<std::string>>> checks;
  checks.reserve(filepaths.size());
  for (const auto& rel : filepaths)
    checks.push_back(guarded_check(rel, project_root, db, semaphore));
  const auto results = co_await gather(std::move(checks));
  std::set<std::string> changed;
  for (const auto& r : results)
    if (r && !r->empty()) changed.insert(*r);
  co_return std::vector<std::string>(changed.begin(), changed.end());
}

Awaitable<void> _enqueue_summary_update(DB& db, std::string rel_path, Json summary_data,
                                        const FileSnapshot& snapshot) {
  const std::string data_json = py::dumps(summary_data, -1, false);
  const Json short_summary = _field(summary_data, "short_summary");
  DbParams params;
  params.emplace_back(rel_path);
  params.emplace_back(data_json);
  params.emplace_back(snapshot.checksum);
  // Strings go in as they are, a missing or null value as an empty string, anything else as its
  // JSON text: ["x"] is stored as the text ["x"].
  params.emplace_back(short_summary.is_string() ? short_summary
                      : short_summary.is_null() ? Json(std::string())
                                                : Json(short_summary.dump()));
  params.emplace_back(snapshot.size);
  params.emplace_back(snapshot.mtime_ns);
  // Goes to the handle's write queue; make_file_summaries flushes the queue when it closes the
  // handle at the end of the run.
  co_await db.enqueue(std::string(kUpsert), std::move(params));
}

Awaitable<FileSummariesResult> make_file_summaries(DB* db) {
  return make_file_summaries(db, FileSummariesLimits{});
}

Awaitable<FileSummariesResult> make_file_summaries(DB* db, FileSummariesLimits limits) {
  // Shared by every group and single-file task of this run, bounding their concurrent requests to
  // max_workers.
  Semaphore semaphore(limits.max_workers);
  ProjectState& project = get_project_state();
  const fs::path project_root = project.project_root;
  const fs::path db_path = project_root / env::SUMMARIES_DB;
  // own_db exists only when the caller passed null; handle points at whichever database is used,
  // and both kinds are flushed and closed at the end.
  std::unique_ptr<DB> own_db;
  DB* handle = db;
  std::set<std::string> new_summary_files;
  std::vector<Task> started;  // every task of the run, ended before the handle closes
  std::exception_ptr failure;
  FileSummariesResult result;

  try {
    if (!handle) {
      fs::create_directories(db_path.parent_path());
      own_db = std::make_unique<DB>(db_path.string());
      handle = own_db.get();
    }
    // The writer must be running before any row is queued below.
    co_await handle->start_writer();
    const auto project_files = project.project_files();
    const std::vector<std::string> targets =
        co_await _get_files_to_summarise(*project_files, project_root, *handle);
    const std::set<std::string> target_set(targets.begin(), targets.end());
    const std::size_t n = targets.size();
    // Digit count of n for the progress lines: n = 120 gives 3.
    const std::size_t num_width = std::to_string(n).size();

    StoreContext ctx{handle, &new_summary_files, n, num_width};

    if (n > 0) {
      auto grouping = _group_files(targets, limits.batch_tokens);
      const auto groups = co_await std::move(grouping);
      utils::cout("\nNew/modified files to index and analyse: " + std::to_string(n) + "\n", "bold");
      // Zero-length sleeps yield to the loop: once after printing, and during spawning at i = 0,
      // 10, 20, so a long group list does not hold the loop while tasks are created.
      co_await sleep_for(std::chrono::seconds(0));
      std::vector<TaskOf<std::vector<SummaryRecord>>> tasks;
      std::vector<Task> pending;
      for (std::size_t i = 0; i < groups.size(); ++i) {
        tasks.push_back(spawn_task_of(_summarise_group(groups[i], semaphore, limits.chunk_tokens),
                                      "summarise_group"));
        pending.push_back(tasks.back());
        started.push_back(tasks.back());
        if (i % 10 == 0) co_await sleep_for(std::chrono::seconds(0));
      }
      // pending_idx[k] is the group index of pending[k]; erasing the same position from both keeps
      // them aligned, since first_completed returns a position in pending.
      std::vector<std::size_t> pending_idx(groups.size());
      for (std::size_t i = 0; i < pending_idx.size(); ++i) pending_idx[i] = i;
      while (!pending_idx.empty()) {
        const std::size_t at = co_await first_completed(pending);
        const std::size_t gi = pending_idx[at];
        pending.erase(pending.begin() + static_cast<long>(at));
        pending_idx.erase(pending_idx.begin() + static_cast<long>(at));
        const auto& group = groups[gi];
        // A cancelled group cancels the whole run; the catch below records it and the clean-up
        // stops the remaining tasks.
        if (tasks[gi].cancelled()) throw Cancelled();
        std::exception_ptr group_error = tasks[gi].error();
        if (!group_error) {
          for (const auto& rec : tasks[gi].result()) {
            const Json fp = _field(rec.record, "filepath");
            const std::string rel_path = fp.is_string() ? fp.get<std::string>() : "";
            if (rel_path.empty()) {
              logger::root_log()->debug(
                  "make_file_summaries: summary missing 'filepath', skipping.");
              continue;
            }
            // Only the group's own files: a record labelled with another group's path is no
            // summary of anything this request saw.
            if (!target_set.count(rel_path) ||
                std::find(group.begin(), group.end(), rel_path) == group.end()) {
              logger::root_log()->debug(
                  "make_file_summaries: Ignoring summary for non-target file: {}", rel_path);
              continue;
            }
            if (new_summary_files.count(rel_path)) {
              logger::root_log()->debug(
                  "make_file_summaries: Duplicate summary received for {}, skipping.", rel_path);
              continue;
            }
            // One record that cannot be stored does not cost the group's other paid summaries.
            std::exception_ptr store_error;
            try {
              auto store = store_record(ctx, rel_path, rec);
              co_await std::move(store);
            } catch (const Cancelled&) {
              throw;
            } catch (...) {
              store_error = std::current_exception();
            }
            // The path stays unstored, so the per-file retry below tries it again.
            if (store_error)
              logger::root_log()->error("Exception processing group with files {}: {}",
                                        format_group(group), describe(store_error));
          }
        } else {
          if (is_cancelled(group_error)) throw Cancelled();
          logger::root_log()->error("Exception processing group with files {}: {}",
                                    format_group(group), describe(group_error));
        }
      }
    }

    // Every target without a stored row after the group phase, including all files of failed
    // groups, is retried alone with _summarise_file.
    std::vector<std::string> missing;
    for (const auto& t : targets)
      if (!new_summary_files.count(t)) missing.push_back(t);
    if (!missing.empty()) {
      std::vector<TaskOf<std::vector<SummaryRecord>>> tasks;
      std::vector<Task> pending;
      std::vector<std::size_t> pending_idx;
      for (std::size_t i = 0; i < missing.size(); ++i) {
        tasks.push_back(spawn_task_of(_summarise_file(missing[i], semaphore, limits.chunk_tokens),
                                      "summarise_file"));
        pending.push_back(tasks.back());
        started.push_back(tasks.back());
        pending_idx.push_back(i);
      }
      while (!pending_idx.empty()) {
        const std::size_t at = co_await first_completed(pending);
        const std::size_t ri = pending_idx[at];
        pending.erase(pending.begin() + static_cast<long>(at));
        pending_idx.erase(pending_idx.begin() + static_cast<long>(at));
        const std::string& rel_path = missing[ri];
        std::exception_ptr err = tasks[ri].error();
        if (tasks[ri].cancelled() || is_cancelled(err)) throw Cancelled();
        if (!err) {
          const auto& recs = tasks[ri].result();
          // Only the first record of a retry is stored.
          if (recs.empty()) {
            logger::root_log()->warn("No summary returned for {} on retry.", rel_path);
            continue;
          }
          try {
            auto store = store_record(ctx, rel_path, recs.front());
            co_await std::move(store);
          } catch (const Cancelled&) {
            throw;
          } catch (...) {
            err = std::current_exception();
          }
        }
        if (err)
          logger::root_log()->error("Exception summarising file {} on retry: {}", rel_path,
                                    describe(err));
      }
    }

    // If the keys cannot be read the set stays empty and no rows are deleted this run.
    std::set<std::string> current_keys;
    try {
      std::string sql = "SELECT rel_path FROM file_summaries";
      for (const auto& row : co_await handle->fetch_all(std::move(sql))) {
        const Json key = _field(row, "rel_path");
        if (key.is_string() && !key.get<std::string>().empty())
          current_keys.insert(key.get<std::string>());
      }
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      logger::root_log()->warn("Unable to read summary keys for cleanup: {}", e.what());
      current_keys.clear();
    }
    // Rows whose path is no longer a project file are queued for deletion; both lists are sorted
    // because they come from sets.
    const std::set<std::string> in_project(project_files->begin(), project_files->end());
    std::vector<std::string> to_delete;
    for (const auto& key : current_keys)
      if (!in_project.count(key)) to_delete.push_back(key);
    for (const auto& key : to_delete) {
      std::string sql = "DELETE FROM file_summaries WHERE rel_path = ?";
      DbParams params;
      params.emplace_back(key);
      co_await handle->enqueue(std::move(sql), std::move(params));
      logger::root_log()->info("Scheduled deletion of summary for {}.", key);
    }
    result = {std::vector<std::string>(new_summary_files.begin(), new_summary_files.end()),
              to_delete};
  } catch (...) {
    // Every exception, cancellation included, is held so tasks are stopped and the database closed
    // before it leaves.
    failure = std::current_exception();
  }

  // Tasks still running (after a failure or cancellation) are stopped: they hold the run's
  // semaphore and would go on paying for requests nobody reads.
  for (const auto& t : started) t.cancel();
  // Each task is awaited with its error swallowed, so no task outlives the handle and one failure
  // does not stop the other joins.
  for (const auto& t : started) {
    try {
      co_await t.join();
    } catch (...) {
    }
  }
  // handle is null only when no database was passed and opening the run's own one failed.
  if (handle) {
    std::exception_ptr close_error;
    try {
      // A close error is logged, not thrown, so the run's result or its original failure is what
      // the caller sees.
      co_await handle->flush_and_close();
    } catch (...) {
      close_error = std::current_exception();
    }
    if (close_error)
      logger::root_log()->error("Error closing summaries DB: {}", describe(close_error));
  }
  if (failure) {
    // Cancellation passes through unchanged; any other failure becomes a ZembleError carrying it
    // as its cause.
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    throw ZembleError("Problem generating summaries: " + describe(failure), failure);
  }
  co_return result;
}
}  // namespace zemble
