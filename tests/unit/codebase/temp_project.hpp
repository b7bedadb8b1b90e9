/*
 * Each instance makes a fresh folder under the system temp directory, named from the process id
 * and a shared atomic counter so instances in one process get distinct names. It then resets the
 * session state and points project_root at the folder. Summary rows go through one lazily opened
 * DB handle kept until close_db, which tests call before the code under test opens the file
 * itself. The destructor removes the folder and ignores any error.
 */
#pragma once
// A temporary project folder that is the session's project root, with helpers to write files and
// summary rows.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zemble/db.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"

namespace zemble::testing {

class TempProject {
 public:
  TempProject() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("zemble_cb_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Any leftover folder of the same name is removed first so each test starts empty.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    // canonical needs an existing path, so it runs after the folder is created; it resolves links
    // and relative parts of the temp path.
    root_ = std::filesystem::canonical(root_);
    // The reset runs before project_root is set, so it cannot clear the new root.
    reset_state();
    get_project_state().project_root = root_;
  }
  ~TempProject() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path db_path() const { return root_ / env::SUMMARIES_DB; }

  void write(const std::string& rel, const std::string& text = "x") const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // Writes summary rows straight into the database (created on first use).
  void add_file_row(const std::string& rel, const std::string& short_summary,
                    const nlohmann::ordered_json& data_json = nullptr) {
    open().execute(
        "INSERT INTO file_summaries (rel_path, data_json, short_summary) VALUES (?, ?, ?)",
        {rel, data_json.is_null() ? nlohmann::ordered_json("{}") : data_json, short_summary});
  }
  void add_folder_row(const std::string& rel, const std::string& summary) {
    open().execute("INSERT INTO folder_summaries (rel_path, summary) VALUES (?, ?)", {rel, summary});
  }
  DB& open() {
    // The database's parent folders and the handle are made only on the first call; later calls
    // reuse the handle.
    if (!db_) {
      std::filesystem::create_directories(db_path().parent_path());
      db_ = std::make_unique<DB>(db_path().string());
    }
    return *db_;
  }
  void close_db() { db_.reset(); }

 private:
  std::filesystem::path root_;
  std::unique_ptr<DB> db_;
};

}  // namespace zemble::testing
