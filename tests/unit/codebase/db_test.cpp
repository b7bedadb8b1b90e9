/*
 * Checks the summaries database wrapper DB. Writes are queued through a writer that must be
 * started first, and they land when enqueue_and_wait or flush_and_close runs. A batch that fails
 * is expected to fail as a whole. Parameters are bound rather than spliced into the SQL, and
 * read-only handles neither create a file nor write. Each test uses a fresh TempProject and
 * creates the database's parent folder itself before opening it.
 */
#include <gtest/gtest.h>

#include "temp_project.hpp"
#include "zemble/db.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

// Upsert keyed on rel_path, with six placeholders in column order; updated_at is refreshed on each
// conflict.
const char* kFileUpsert =
    "INSERT INTO file_summaries (rel_path, data_json, checksum, short_summary, size, mtime_ns) VALUES (?, ?, ?, "
    "?, ?, ?) ON CONFLICT(rel_path) DO UPDATE SET data_json=excluded.data_json, checksum=excluded.checksum, "
    "short_summary=excluded.short_summary, size=excluded.size, mtime_ns=excluded.mtime_ns, "
    "updated_at=CURRENT_TIMESTAMP";
const char* kFolderUpsert =
    "INSERT INTO folder_summaries (rel_path, summary) VALUES (?, ?) ON CONFLICT(rel_path) DO UPDATE SET "
    "summary=excluded.summary, updated_at=CURRENT_TIMESTAMP";

TEST(SummariesDb, QueuedWritesLandAtFlushAndTheHandleRestarts) {
  testing::TempProject project;
  std::filesystem::create_directories(project.db_path().parent_path());
  DB db(project.db_path().string());
  EXPECT_FALSE(db._heading_printed);
  // Enqueueing before start_writer is expected to throw.
  EXPECT_THROW(run_until_complete(db.enqueue("DELETE FROM file_summaries")), ZembleError);
  run_until_complete(db.start_writer());
  const long long big = 1'700'000'000'123'456'789LL;  // mtime_ns needs 64 bits
  // This write is only queued, so reads do not see the row until a flush. It also checks that a
  // null binds as NULL and that non-ASCII text round-trips.
  run_until_complete(db.enqueue(kFileUpsert, {"a.py", "{\"summary\": \"ü\"}", nullptr, "short", 12, big}));
  EXPECT_EQ(db.pending_writes(), 1u);
  EXPECT_TRUE(run_until_complete(db.fetch_all("SELECT rel_path FROM file_summaries")).empty());
  // Waiting on this write also lands the earlier queued one, so pending_writes drops to zero.
  run_until_complete(db.enqueue_and_wait(kFolderUpsert, {"src/", "Code"}));
  EXPECT_EQ(db.pending_writes(), 0u);
  auto row = run_until_complete(db.fetch_one("SELECT * FROM file_summaries WHERE rel_path = ?", {"a.py"}));
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["data_json"], "{\"summary\": \"ü\"}");
  EXPECT_TRUE((*row)["checksum"].is_null());
  EXPECT_EQ((*row)["mtime_ns"].get<long long>(), big);
  EXPECT_FALSE(run_until_complete(db.fetch_one("SELECT * FROM file_summaries WHERE rel_path = ?", {"zz"})));

  // Both of these writes are still queued when flush_and_close runs; the reads after the restart
  // show that both landed.
  run_until_complete(db.enqueue(kFolderUpsert, {"src/", "Newer"}));
  run_until_complete(db.enqueue("DELETE FROM file_summaries WHERE rel_path = ?", {"a.py"}));
  run_until_complete(db.flush_and_close());
  // After close the writer is gone, so enqueue throws again until start_writer is called.
  EXPECT_THROW(run_until_complete(db.enqueue("DELETE FROM file_summaries")), ZembleError);
  run_until_complete(db.start_writer());  // a closed handle starts again
  auto folders = run_until_complete(db.fetch_all("SELECT rel_path, summary FROM folder_summaries"));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0], (Json{{"rel_path", "src/"}, {"summary", "Newer"}}));
  EXPECT_TRUE(run_until_complete(db.fetch_all("SELECT rel_path FROM file_summaries")).empty());
}

TEST(SummariesDb, AFailedBatchIsRolledBackWhole) {
  testing::TempProject project;
  std::filesystem::create_directories(project.db_path().parent_path());
  DB db(project.db_path().string());
  run_until_complete(db.start_writer());
  run_until_complete(db.enqueue(kFolderUpsert, {"a/", "A"}));
  // This row breaks the NOT NULL rule, so the flush throws and the earlier row in the same batch
  // must be rolled back with it.
  run_until_complete(db.enqueue(kFolderUpsert, {"b/", nullptr}));  // summary is NOT NULL
  EXPECT_THROW(run_until_complete(db.flush_and_close()), ZembleError);
  EXPECT_TRUE(db.query("SELECT * FROM folder_summaries").empty());
}

TEST(SummariesDb, ValuesAreBoundNeverSpliced) {
  testing::TempProject project;
  std::filesystem::create_directories(project.db_path().parent_path());
  DB db(project.db_path().string());
  // Text that would drop a table if pasted into the SQL; bound as a value, it is stored as an
  // ordinary key.
  const std::string hostile = "x'); DROP TABLE file_summaries; --";
  db.execute(kFolderUpsert, {hostile, "s"});
  EXPECT_EQ(db.query("SELECT summary FROM folder_summaries WHERE rel_path = ?", {hostile}).size(), 1u);
  EXPECT_NO_THROW(db.query("SELECT * FROM file_summaries"));
  // A placeholder with no value bound is expected to throw rather than run.
  EXPECT_THROW(db.query("SELECT * FROM folder_summaries WHERE rel_path = ?", {}), ZembleError);
}

TEST(SummariesDb, ReadOnlyHandlesNeverCreateOrWrite) {
  testing::TempProject project;
  std::filesystem::create_directories(project.db_path().parent_path());
  // Opening a missing file read-only must fail at the first query and leave no file behind.
  DB missing(project.db_path().string(), DB::Mode::READ_ONLY);
  EXPECT_THROW(missing.query("SELECT 1"), ZembleError);
  EXPECT_FALSE(std::filesystem::exists(project.db_path()));
  project.add_folder_row("src/", "Code");
  project.close_db();
  DB reader(project.db_path().string(), DB::Mode::READ_ONLY);
  EXPECT_EQ(reader.query("SELECT summary FROM folder_summaries").size(), 1u);
  EXPECT_THROW(reader.execute("DELETE FROM folder_summaries"), ZembleError);
  // A read-only handle also refuses to start a writer.
  EXPECT_THROW(run_until_complete(reader.start_writer()), ZembleError);
}

}  // namespace
}  // namespace zemble
