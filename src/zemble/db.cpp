/*
 * Wraps one SQLite file of file and folder summaries; DB shares a State holding the path, the
 * mode, a lazily opened connection with a statement cache, and a queue of pending writes, all
 * under one mutex. query, query_one and execute lock that mutex and run on the caller's thread.
 * The Awaitable methods hand a copy of the shared_ptr to run_in_worker, so the state lives until
 * the job ends. enqueue needs start_writer first; queued writes are applied in one transaction at
 * WRITE_BATCH entries, on enqueue_and_wait, on apply_pending or on close.
 */
#include "zemble/db.hpp"

#include <algorithm>

#include <sqlite3.h>

#include <functional>
#include <unordered_map>

#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"

namespace zemble {

// Both tables key rows by rel_path. The schema runs at every read-write open, after WAL is
// enabled, and IF NOT EXISTS makes reopening an existing file harmless.
const char* const SUMMARIES_SCHEMA =
    "CREATE TABLE IF NOT EXISTS file_summaries ("
    "rel_path TEXT PRIMARY KEY NOT NULL, data_json TEXT NOT NULL, checksum TEXT, "
    "short_summary TEXT NOT NULL DEFAULT '', size INTEGER, mtime_ns INTEGER, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS folder_summaries ("
    "rel_path TEXT PRIMARY KEY NOT NULL, summary TEXT NOT NULL, "
    "updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);";

namespace {

// One observer for the whole process, called with the SQL text and the parameter count of each
// statement before it is prepared; this mutex guards both setting it and calling it.
std::mutex _observer_mutex;
std::function<void(const std::string&, std::size_t)> _observer;

struct _StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using _Stmt = std::unique_ptr<sqlite3_stmt, _StmtDeleter>;

// db is null only when SQLite could not allocate a connection handle, hence the out-of-memory
// text.
[[noreturn]] void _fail(sqlite3* db, const std::string& what, const std::string& path) {
  std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
  throw ZembleError(what + " (" + path + "): " + reason);
}

// A mismatch in either direction throws before anything is bound; for example, two markers and
// three strings fail here.
void _check_count(sqlite3_stmt* stmt, std::size_t given, const std::string& path) {
  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(given)) {
    throw ZembleError("SQL statement expects " + std::to_string(expected) + " parameters, got " +
                      std::to_string(given) + " (" + path + ")");
  }
}

void _bind(sqlite3* db, sqlite3_stmt* stmt, const std::vector<std::string>& params, const std::string& path) {
  _check_count(stmt, params.size(), path);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& s = params[i];
    // SQLITE_STATIC makes SQLite use the caller's buffer without copying it, so params must stay
    // alive until stepping ends; run_each holds them until its Reset guard clears the bindings.
    if (sqlite3_bind_text(stmt, static_cast<int>(i) + 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC) !=
        SQLITE_OK)
      _fail(db, "Cannot bind SQL parameter", path);
  }
}

// Maps each JSON value to an SQLite type: null, text, 0 or 1 for booleans, a 64-bit integer or a
// double; arrays and objects are bound as their JSON text, so [1,2] becomes the string "[1,2]".
void _bind(sqlite3* db, sqlite3_stmt* stmt, const DbParams& params, const std::string& path) {
  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(params.size())) {
    throw ZembleError("SQL statement expects " + std::to_string(expected) + " parameters, got " +
                      std::to_string(params.size()) + " (" + path + ")");
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const auto& v = params[i];
    int idx = static_cast<int>(i) + 1;
    int rc;
    if (v.is_null()) {
      rc = sqlite3_bind_null(stmt, idx);
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the text, which the branch below needs because its
      // local string is destroyed before stepping.
      rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int(stmt, idx, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer()) {
      rc = sqlite3_bind_int64(stmt, idx, v.get<sqlite3_int64>());
    } else if (v.is_number_float()) {
      rc = sqlite3_bind_double(stmt, idx, v.get<double>());
    } else {
      std::string s = v.dump();
      rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) _fail(db, "Cannot bind SQL parameter", path);
  }
}

// Builds a JSON object keyed by column name, so a repeated column name keeps only its last value;
// blobs fall into the default branch and become strings of their bytes.
DbRow _row(sqlite3_stmt* stmt) {
  DbRow row = DbRow::object();
  int n = sqlite3_column_count(stmt);
  for (int c = 0; c < n; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        row[name] = static_cast<long long>(sqlite3_column_int64(stmt, c));
        break;
      case SQLITE_FLOAT:
        row[name] = sqlite3_column_double(stmt, c);
        break;
      case SQLITE_NULL:
        row[name] = nullptr;
        break;
      default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        // The length comes from column_bytes, read after column_text, so embedded NUL bytes are
        // kept.
        row[name] = std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
  }
  return row;
}

// Owns one sqlite3 handle and its prepared statements, with no locking of its own; every caller in
// this file holds State::mutex.
struct Conn {
  sqlite3* db = nullptr;
  // Prepared statements by SQL text, reused: batched reads run one text many times.
  std::unordered_map<std::string, _Stmt> cache;
  static constexpr std::size_t CACHE_LIMIT = 16;

  ~Conn() {
    // Statements are finalized before the handle is closed; close_v2 would otherwise leave the
    // connection open until they were.
    cache.clear();
    if (db) sqlite3_close_v2(db);
  }

  // Prepares (or reuses) `sql`, binds `params`, and calls on_row for each result row.
  template <class Params, class OnRow>
  void run_each(const std::string& sql, const Params& params, const std::string& path, OnRow on_row) {
    {
      std::lock_guard lock(_observer_mutex);
      // The observer sees every statement, including BEGIN IMMEDIATE and COMMIT from
      // apply_pending_locked.
      if (_observer) _observer(sql, params.size());
    }
    auto it = cache.find(sql);
    if (it == cache.end()) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        _fail(db, "Cannot prepare SQL statement", path);
      // A full cache is emptied entirely instead of losing one entry: the 17th distinct SQL text
      // finalizes the previous 16.
      if (cache.size() >= CACHE_LIMIT) cache.clear();
      it = cache.emplace(sql, _Stmt(raw)).first;
    }
    sqlite3_stmt* stmt = it->second.get();
    // Reset runs on every exit, including a throw from _bind or _fail, so the cached statement is
    // left rewound and unbound for its next use.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};
    _bind(db, stmt, params, path);
    while (true) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        // A false result from on_row stops stepping early, and Reset rewinds the unfinished
        // statement.
        if (!on_row(stmt)) break;
      } else if (rc == SQLITE_DONE) {
        break;
      } else {
        _fail(db, "SQL statement failed", path);
      }
    }
  }

  std::vector<DbRow> run(const std::string& sql, const DbParams& params, const std::string& path,
                         bool first_only = false) {
    std::vector<DbRow> rows;
    run_each(sql, params, path, [&](sqlite3_stmt* s) {
      rows.push_back(_row(s));
      // With first_only the lambda returns false after one row, so query_one never steps past the
      // first result.
      return !first_only;
    });
    return rows;
  }
};

// Only TEXT cells give a value; NULL, numbers and blobs give nullopt instead of a conversion.
std::optional<std::string> _text_cell(sqlite3_stmt* s, int c) {
  if (sqlite3_column_type(s, c) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
}

}  // namespace

// Shared through shared_ptr by DB and by worker jobs; the destructor runs close() and logs a
// failed final flush instead of throwing it.
struct DB::State {
  State(std::string p, Mode m) : path(std::move(p)), mode(m) {}
  ~State() {
    try {
      close();
    } catch (const std::exception& e) {
      logger::get_logger("db")->error("Closing summaries database {} failed: {}", path, e.what());
    }
  }
  const std::string path;
  const Mode mode;
  mutable std::mutex mutex;
  std::unique_ptr<Conn> conn;
  // Writes queued by enqueue, in arrival order, applied together in one transaction.
  std::vector<std::pair<std::string, DbParams>> pending;
  // Set by start_writer and cleared by close; enqueue refuses writes while it is false.
  bool writer_started = false;

  void open_locked();
  void apply_pending_locked();
  void close_locked();

  template <class Params>
  std::vector<TextPair> text_pairs(const std::string& sql, const Params& params) {
    std::lock_guard lock(mutex);
    open_locked();
    std::vector<TextPair> out;
    conn->run_each(sql, params, path, [&](sqlite3_stmt* s) {
      // The second cell is nullopt for a one-column result; columns beyond the second are ignored.
      out.emplace_back(_text_cell(s, 0), sqlite3_column_count(s) > 1 ? _text_cell(s, 1) : std::nullopt);
      return true;
    });
    return out;
  }

  std::vector<DbRow> query(const std::string& sql, const DbParams& params, bool first_only) {
    std::lock_guard lock(mutex);
    open_locked();
    return conn->run(sql, params, path, first_only);
  }
  void apply_pending() {
    std::lock_guard lock(mutex);
    apply_pending_locked();
  }
  void close() {
    std::lock_guard lock(mutex);
    close_locked();
  }
};

DB::DB(std::string path, Mode mode) : state_(std::make_shared<State>(std::move(path), mode)) {}

const std::string& DB::path() const { return state_->path; }
DB::Mode DB::mode() const { return state_->mode; }

DB::~DB() = default;  // the last owner of the state applies queued writes and closes

void DB::set_statement_observer(std::function<void(const std::string&, std::size_t)> observer) {
  std::lock_guard lock(_observer_mutex);
  _observer = std::move(observer);
}

void DB::open() {
  std::lock_guard lock(state_->mutex);
  state_->open_locked();
}

void DB::State::open_locked() {
  // Opening is lazy and idempotent: every query path calls this, and an existing connection is
  // reused.
  if (conn) return;
  auto fresh = std::make_unique<Conn>();
  // A read-only open neither creates the file nor runs the schema, so a missing file cannot be
  // opened read-only.
  int flags = SQLITE_OPEN_FULLMUTEX |
              (mode == Mode::READ_ONLY ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // On failure, the throw destroys fresh, and Conn's destructor closes any handle SQLite returned.
  if (sqlite3_open_v2(path.c_str(), &fresh->db, flags, nullptr) != SQLITE_OK)
    _fail(fresh->db, "Cannot open summaries database", path);
  // While another connection holds a lock, SQLite retries for up to this many milliseconds before
  // reporting busy.
  sqlite3_busy_timeout(fresh->db, env::SUMMARIES_DB_BUSY_TIMEOUT_MS);
  if (mode == Mode::READ_WRITE) {
    char* err = nullptr;
    std::string setup = std::string("PRAGMA journal_mode=WAL;") + SUMMARIES_SCHEMA;
    if (sqlite3_exec(fresh->db, setup.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string reason = err ? err : "unknown error";
      sqlite3_free(err);
      throw ZembleError("Cannot prepare summaries database (" + path + "): " + reason);
    }
  }
  // conn is set only after setup succeeds, so a failed open leaves the state unopened and the next
  // call tries again.
  conn = std::move(fresh);
}

// Splits values so that each statement binds at most batch_size parameters; 5 values with
// batch_size 2 run IN (?,?), IN (?,?) and IN (?). select_prefix must end with the tested column;
// no values means no query.
std::vector<DbRow> DB::query_in_batches(const std::string& select_prefix, const std::vector<std::string>& values,
                                        std::size_t batch_size) {
  std::vector<DbRow> rows;
  for (std::size_t start = 0; start < values.size(); start += batch_size) {
    std::size_t end = std::min(values.size(), start + batch_size);
    std::string markers;
    DbParams params;
    for (std::size_t i = start; i < end; ++i) {
      markers += i == start ? "?" : ",?";
      params.emplace_back(values[i]);
    }
    // Each batch takes the mutex separately, and rows are appended in batch order without
    // de-duplication.
    for (auto& r : query(select_prefix + " IN (" + markers + ")", params)) rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<DbRow> DB::query(const std::string& sql, const DbParams& params) {
  return state_->query(sql, params, false);
}

std::vector<DB::TextPair> DB::query_text_pairs(const std::string& sql, const DbParams& params) {
  return state_->text_pairs(sql, params);
}

std::vector<DB::TextPair> DB::lookup_text_pairs(const std::string& sql, const std::vector<std::string>& texts) {
  // The strings are bound as text by the vector overload of _bind, without JSON conversion.
  return state_->text_pairs(sql, texts);
}

std::optional<DbRow> DB::query_one(const std::string& sql, const DbParams& params) {
  auto rows = state_->query(sql, params, true);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// Runs at once under the mutex, outside the pending queue.
void DB::execute(const std::string& sql, const DbParams& params) {
  if (state_->mode == Mode::READ_ONLY)
    throw ZembleError("Summaries database opened read-only (" + state_->path + ")");
  state_->query(sql, params, false);
}

std::size_t DB::pending_writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}

void DB::apply_pending() { state_->apply_pending(); }

// The queue is swapped out before running, so a failing batch is rolled back and dropped, not
// retried: the exception propagates and pending starts again empty.
void DB::State::apply_pending_locked() {
  if (pending.empty()) return;
  open_locked();
  std::vector<std::pair<std::string, DbParams>> batch;
  batch.swap(pending);
  // BEGIN IMMEDIATE takes the write lock before the first statement of the batch, so lock
  // contention surfaces before any of the batch runs.
  conn->run("BEGIN IMMEDIATE", {}, path);
  try {
    for (const auto& [sql, params] : batch) conn->run(sql, params, path);
    conn->run("COMMIT", {}, path);
  } catch (...) {
    // ROLLBACK bypasses the cache and the observer, and its result is ignored so that the original
    // exception is the one rethrown.
    sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void DB::close() { state_->close(); }

// Even when the final flush throws, the queue is emptied, the connection closed and the writer
// flag cleared before the error is rethrown; a later call reopens lazily.
void DB::State::close_locked() {
  std::exception_ptr failure;
  try {
    apply_pending_locked();
  } catch (...) {
    failure = std::current_exception();
  }
  pending.clear();
  conn.reset();
  writer_started = false;
  if (failure) std::rethrow_exception(failure);
}

// Inside the coroutines below, every awaited operation is made in a statement of its own and then
// awaited: g++ 12 may destroy temporaries of a co_await expression twice, and it mishandles
// init-captures of coroutine parameters.
namespace {
// The job owns a copy of the shared state and of its arguments, so it does not depend on anything
// the calling coroutine holds.
template <class State>
std::function<std::vector<DbRow>()> _query_job(std::shared_ptr<State> s, std::string sql, DbParams params,
                                               bool first_only) {
  return [s = std::move(s), sql = std::move(sql), params = std::move(params), first_only] {
    return s->query(sql, params, first_only);
  };
}
}  // namespace

Awaitable<std::vector<DbRow>> DB::fetch_all(std::string sql, DbParams params) {
  auto job = _query_job(state_, std::move(sql), std::move(params), false);
  Awaitable<std::vector<DbRow>> op = run_in_worker(std::move(job));
  co_return co_await std::move(op);
}

Awaitable<std::optional<DbRow>> DB::fetch_one(std::string sql, DbParams params) {
  auto job = _query_job(state_, std::move(sql), std::move(params), true);
  Awaitable<std::vector<DbRow>> op = run_in_worker(std::move(job));
  auto rows = co_await std::move(op);
  if (rows.empty()) co_return std::nullopt;
  co_return std::move(rows.front());
}

// Read-only databases are refused before any work is handed to the worker.
Awaitable<void> DB::start_writer() {
  if (state_->mode == Mode::READ_ONLY)
    throw ZembleError("Summaries database opened read-only (" + state_->path + ")");
  std::shared_ptr<State> s = state_;
  auto job = [s] {
    std::lock_guard lock(s->mutex);
    s->open_locked();
    // The connection opens on the worker thread, and only after that does enqueue accept writes.
    s->writer_started = true;
  };
  Awaitable<void> op = run_in_worker(std::move(job));
  co_await std::move(op);
}

Awaitable<void> DB::enqueue(std::string sql, DbParams params) {
  bool flush = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->writer_started)
      throw ZembleError("Summaries database writer not started (" + state_->path + ")");
    state_->pending.emplace_back(std::move(sql), std::move(params));
    // Reaching WRITE_BATCH queued writes triggers a flush on the worker; below that, enqueue
    // returns without touching the database.
    flush = state_->pending.size() >= WRITE_BATCH;
  }
  std::shared_ptr<State> s = state_;
  // Other calls may add to pending before the job runs; apply_pending takes whatever is queued at
  // that moment.
  if (flush) {
    auto job = [s] { s->apply_pending(); };
    Awaitable<void> op = run_in_worker(std::move(job));
    co_await std::move(op);
  }
}

// Queues and always flushes, so this write and everything queued before it are committed, or
// rolled back, together before the await resumes.
Awaitable<void> DB::enqueue_and_wait(std::string sql, DbParams params) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->writer_started)
      throw ZembleError("Summaries database writer not started (" + state_->path + ")");
    state_->pending.emplace_back(std::move(sql), std::move(params));
  }
  std::shared_ptr<State> s = state_;
  auto job = [s] { s->apply_pending(); };
  Awaitable<void> op = run_in_worker(std::move(job));
  co_await std::move(op);
}

// Applies the remaining writes and closes on the worker; afterwards queries reopen lazily, but
// enqueue needs start_writer again.
Awaitable<void> DB::flush_and_close() {
  std::shared_ptr<State> s = state_;
  auto job = [s] { s->close(); };
  Awaitable<void> op = run_in_worker(std::move(job));
  co_await std::move(op);
}

}  // namespace zemble
