#pragma once
// The summaries database handle. One SQLite connection per handle, opened on first use; WAL
// journal and a busy timeout so readers and the writer of another handle do not fail on locks.
// Every value travels as a bound parameter; rows come back as records keyed by column name.
//
// Two ways to use it:
// - synchronous (query, query_one, execute, apply_pending, close): blocking, for code that runs in
//   a worker thread; calls on one handle are serialised by the handle's own lock;
// - asynchronous (fetch_all, fetch_one, start_writer, enqueue, enqueue_and_wait, flush_and_close):
//   awaited on the loop, each runs the blocking part through run_in_worker.
// Writes are queued with enqueue and applied in one transaction per batch: when the queue grows
// long, at enqueue_and_wait, and at flush_and_close. Reads do not wait for queued writes.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

using DbRow = nlohmann::ordered_json;            // column name -> value (text, integer, real, null)
using DbParams = std::vector<nlohmann::ordered_json>;  // bound to the "?" markers in order

class DB {
 public:
  enum class Mode {
    READ_WRITE,  // creates the file and both tables when missing (parent folder must exist)
    READ_ONLY,   // never creates or changes anything; opening a missing file fails
  };
  // Queued writes applied in one go once this many are waiting.
  static constexpr std::size_t WRITE_BATCH = 256;

  explicit DB(std::string path, Mode mode = Mode::READ_WRITE);
  ~DB();  // applies queued writes (errors logged) and closes
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  const std::string& path() const;
  Mode mode() const;

  // --- synchronous; throws ZembleError with the operation, path and SQLite's message ---
  void open();  // no-op when open
  std::vector<DbRow> query(const std::string& sql, const DbParams& params = {});
  std::optional<DbRow> query_one(const std::string& sql, const DbParams& params = {});
  // Runs `select_prefix` + " IN (?,...)" once per batch of `values` (each batch bound, never more
  // than `batch_size` markers) and returns all rows in batch order.
  std::vector<DbRow> query_in_batches(const std::string& select_prefix, const std::vector<std::string>& values,
                                      std::size_t batch_size = 100);
  // The first two columns of each row as texts; a value that is not text (null, number) is
  // nullopt. For large reads that need no other types.
  using TextPair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  std::vector<TextPair> query_text_pairs(const std::string& sql, const DbParams& params = {});
  // The same with text parameters only (bound without conversion; they must outlive the call).
  std::vector<TextPair> lookup_text_pairs(const std::string& sql, const std::vector<std::string>& texts);
  void execute(const std::string& sql, const DbParams& params = {});
  // Applies every queued write in one transaction (rolled back as a whole on failure).
  void apply_pending();
  std::size_t pending_writes() const;
  void close();  // drops nothing: applies queued writes first

  // --- asynchronous, on the loop ---
  Awaitable<std::vector<DbRow>> fetch_all(std::string sql, DbParams params = {});
  Awaitable<std::optional<DbRow>> fetch_one(std::string sql, DbParams params = {});
  // Accepts queued writes from now on; also restarts a handle that flush_and_close closed.
  Awaitable<void> start_writer();
  // Queues a write; it is applied later (see above). Throws when the writer was not started.
  Awaitable<void> enqueue(std::string sql, DbParams params = {});
  // Queues a write and returns once it (and everything queued before it) is applied.
  Awaitable<void> enqueue_and_wait(std::string sql, DbParams params = {});
  // Applies every queued write, stops the writer and closes the connection.
  Awaitable<void> flush_and_close();

  // Whether the folder-summaries progress heading was printed for the current run on this handle.
  bool _heading_printed = false;

  // Test seam: called with every statement text and its parameter count before it runs.
  static void set_statement_observer(std::function<void(const std::string&, std::size_t)> observer);

 private:
  // Shared with the worker jobs, so a job still running after its awaiting task was cancelled
  // never outlives what it uses.
  struct State;
  std::shared_ptr<State> state_;
};

// The SQL that creates the two summaries tables (idempotent).
extern const char* const SUMMARIES_SCHEMA;

}  // namespace zemble
