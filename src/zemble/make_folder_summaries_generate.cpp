// Folder summaries: the context lines of a folder, the regenerate-or-keep question, the summary
// requests with their retries, and the rows of folder_summaries.
#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/llm.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/make_folder_summaries.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::folder_summaries {

using Json = nlohmann::ordered_json;

namespace {

// Rows of `select_prefix` IN `values`, batched so no statement binds more than IN_LIST_BATCH
// values. The worker reads through its own connection, so a job that outlives a cancelled run never
// touches the run's handle; the run's writes are committed before any read that needs them.
Awaitable<std::vector<DbRow>> query_in(DB& db, std::string select_prefix,
                                       std::vector<std::string> values) {
  // The job captures the database path and its own moved copies of the prefix and values. It needs
  // nothing from the caller's frame once it is handed to the worker.
  std::function<std::vector<DbRow>()> job =
      [path = db.path(), select_prefix = std::move(select_prefix), values = std::move(values)] {
        DB reader(path, DB::Mode::READ_ONLY);
        // The prefix ends with the column name, as in "... WHERE rel_path", so that the IN list of
        // each batch can follow it.
        return reader.query_in_batches(select_prefix, values, IN_LIST_BATCH);
      };
  Awaitable<std::vector<DbRow>> op = run_in_worker(std::move(job));
  co_return co_await std::move(op);
}

// This gives nothing for a missing column and for any non-string value, such as SQL NULL or a
// number. Callers therefore treat both as an absent text.
std::optional<std::string> text_column(const DbRow& row, const char* name) {
  auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// The budget is the file-batch token limit less the headroom share, truncated toward zero. For
// example, a limit of 100000 with a headroom of 0.2 gives 80000. The floor of 1 keeps the budget
// positive when the product would be zero or negative, so the chunk comparisons in
// _generate_folder_summary always have a usable bound.
long long context_token_limit() {
  const long long limit = static_cast<long long>(static_cast<double>(env::FILE_BATCH_TOKEN_LIMIT) *
                                                 (1.0 - ai::HEADROOM_PERCENT));
  return std::max(1LL, limit);
}

// --- context lines ---

std::string _clean_context_text(const std::string& text) {
  // Stream extraction splits on any whitespace and the words are rejoined with single spaces. For
  // example, "  a\n\tb  " becomes "a b", and whitespace-only text becomes empty.
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The result holds only files that have a row: a file with no row is absent from the map, and a
// row whose short_summary is NULL maps to nothing. An empty list skips the query but still logs a
// count of 0. Rows with an empty rel_path are dropped.
Awaitable<std::map<std::string, std::optional<std::string>>> _fetch_short_summaries_for_files(
    DB& db, const std::string& folder_rel, std::vector<std::string> filepaths) {
  std::map<std::string, std::optional<std::string>> out;
  if (filepaths.empty()) {
    logger::root_log()->info("Loaded short summaries for 0 files in {}", folder_rel);
    co_return out;
  }
  std::vector<DbRow> rows =
      co_await query_in(db, "SELECT rel_path, short_summary FROM file_summaries WHERE rel_path",
                        std::move(filepaths));
  for (const auto& row : rows) {
    auto path = text_column(row, "rel_path");
    if (!path || path->empty()) continue;
    out[*path] = text_column(row, "short_summary");
  }
  logger::root_log()->info("Loaded short summaries for {} files in {}", out.size(), folder_rel);
  co_return out;
}

// Each input is normalised, duplicates are dropped, and each key is queried in both its bare and
// its "./" form. Results are keyed by the normalised path, so a row stored as "./src" answers a
// request for "src". Inputs that do not normalise are ignored.
Awaitable<std::map<std::string, std::optional<std::string>>> _fetch_folder_summaries_for_rel_paths(
    DB& db, std::vector<std::string> rel_paths) {
  std::map<std::string, std::optional<std::string>> out;
  std::vector<std::string> values;
  std::set<std::string> seen;
  for (const auto& p : rel_paths) {
    auto key = _normalize_rel_path_for_db(p);
    if (!key || !seen.insert(*key).second) continue;
    values.push_back(*key);         // each key next to its older "./" form, so a batch of an even
    values.push_back("./" + *key);  // size never splits the pair
  }
  if (values.empty()) co_return out;
  std::vector<DbRow> rows = co_await query_in(
      db, "SELECT rel_path, summary FROM folder_summaries WHERE rel_path", std::move(values));
  for (const auto& row : rows) {
    auto stored = text_column(row, "rel_path");
    // Stored paths are normalised back so both stored forms land on the key the caller asked with.
    // If both forms exist, the row read later wins.
    auto key = _normalize_rel_path_for_db(stored.value_or(""));
    if (!key) continue;
    out[*key] = text_column(row, "summary");
  }
  co_return out;
}

// folder_rel_ is the display form used in logs and queries, while the file and child maps are
// indexed by the raw Folder key. A folder missing from either map simply has no files or no
// children.
FolderContexts::FolderContexts(Folder folder, const FolderFiles& files,
                               const FolderChildren& children, DB& db)
    : folder_rel_(_format_folder_path(folder)), db_(db) {
  if (auto it = files.find(folder); it != files.end()) files_ = it->second;
  if (auto it = children.find(folder); it != children.end()) children_ = _sort_folders(it->second);
}

// Lines come out in two phases. The first call loads every file summary in one query and queues
// one line per file. After that, children are read in batches of SUBFOLDER_DB_BATCH. The loop
// keeps going when a batch yields no lines, so nothing is returned only once every child has been
// read.
Awaitable<std::optional<ContextEntry>> FolderContexts::next() {
  while (true) {
    // The queued entry is moved out, so each line can be handed out once only.
    if (pending_pos_ < pending_.size()) co_return std::move(pending_[pending_pos_++]);
    pending_.clear();
    pending_pos_ = 0;
    if (!files_loaded_) {
      files_loaded_ = true;
      auto summaries = co_await _fetch_short_summaries_for_files(db_, folder_rel_, files_);
      std::vector<std::string> sorted = files_;
      // A sorted copy is used so that file lines come out in path order, whatever order the file
      // list was in.
      std::sort(sorted.begin(), sorted.end());
      for (const auto& path : sorted) {
        auto it = summaries.find(path);
        std::string summary;
        // A file with no row or a NULL summary still gets a line, using the default text. This way
        // every file of the folder appears in the context.
        if (it == summaries.end() || !it->second) {
          logger::root_log()->info("Missing short summary for {} treated as absent", path);
          summary = DEFAULT_FILE_CONTEXT_SUMMARY;
        } else {
          summary = *it->second;
        }
        std::string line = "File " + path + ": " + _clean_context_text(summary);
        // Tokens are counted on the whole line, prefix included. _generate_folder_summary packs
        // its chunks by this count.
        const long long tokens = ai::count_tokens(line, TOKEN_MODEL);
        pending_.push_back({std::move(line), tokens});
      }
      // Going back to the loop head serves the queued file lines. With no files the queue is empty
      // and control falls through to the children.
      continue;
    }
    if (next_child_ >= children_.size()) co_return std::nullopt;
    // This is a ceiling division used only for the log. For example, 120 children in batches of 50
    // gives (120 + 49) / 50 = 3 chunks.
    const std::size_t total_chunks =
        (children_.size() + SUBFOLDER_DB_BATCH - 1) / SUBFOLDER_DB_BATCH;
    const std::size_t end = std::min(children_.size(), next_child_ + SUBFOLDER_DB_BATCH);
    std::vector<std::string> keys;
    for (std::size_t i = next_child_; i < end; ++i)
      keys.push_back(_format_folder_path(children_[i]));
    next_child_ = end;
    ++chunk_no_;
    auto summaries = co_await _fetch_folder_summaries_for_rel_paths(db_, keys);
    logger::root_log()->info("Fetched {} child folder summaries for {} (chunk {}/{})",
                             summaries.size(), folder_rel_, chunk_no_, total_chunks);
    for (const auto& key : keys) {
      auto it = summaries.find(key);
      // A sub-folder with no summary, or an empty one, is left out completely. This differs from
      // files, which fall back to a default text.
      if (it == summaries.end() || !it->second || it->second->empty()) {
        logger::root_log()->info("Missing folder summary for {} treated as absent", key);
        continue;
      }
      std::string line = "Subfolder " + key + ": " + _clean_context_text(*it->second);
      const long long tokens = ai::count_tokens(line, TOKEN_MODEL);
      pending_.push_back({std::move(line), tokens});
    }
  }
}

// --- model requests ---

std::string _extract_llm_text(const Json& item) {
  // Any string is returned as it is. From an object, the first of summary, content and text that
  // is not falsy is taken, where falsy means null, "", false, 0 or an empty array or object. For
  // example, {"summary": "", "content": "x"} gives "x". A value that is not a string, and any item
  // not matched here, is serialised with py::dumps.
  if (item.is_null()) return "";
  if (item.is_string()) return item.get<std::string>();
  if (item.is_object()) {
    for (const char* key : {"summary", "content", "text"}) {
      auto it = item.find(key);
      if (it == item.end()) continue;
      const Json& v = *it;
      const bool falsy = v.is_null() || (v.is_string() && v.get<std::string>().empty()) ||
                         (v.is_boolean() && !v.get<bool>()) ||
                         (v.is_number() && v.get<double>() == 0.0) ||
                         ((v.is_array() || v.is_object()) && v.empty());
      if (falsy) continue;
      return v.is_string() ? v.get<std::string>() : py::dumps(v, -1, false);
    }
  }
  return py::dumps(item, -1, false);
}

namespace {

// One request under a permit of the run's semaphore; the reply text, nothing when the model gave
// no answer item.
Awaitable<std::optional<std::string>> call_llm(std::string prompt, LlmPurpose purpose,
                                               Semaphore& semaphore) {
  // The permit is taken before the guard is built. The guard's scope limits the permit to the
  // model call, so parsing the reply runs outside it.
  co_await semaphore.acquire();
  Json result;
  {
    Semaphore::Guard permit(semaphore);
    std::vector<LlmModel> models = ai::get_llm_roster(purpose);
    Awaitable<Json> op = ai::ask_llm(std::move(models), std::move(prompt));
    result = co_await std::move(op);
  }
  // Only the first item of a non-empty array reply counts. Anything else yields nothing: the
  // regeneration check then answers yes, and summary generation uses an empty text.
  if (!result.is_array() || result.empty()) co_return std::nullopt;
  co_return _extract_llm_text(result[0]);
}

// Parts are separated by "\n" with no trailing newline, and an empty list gives an empty string.
std::string join_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

}  // namespace

std::string _build_regeneration_prompt(const std::string& folder_rel,
                                       const std::string& current_summary,
                                       const std::string& changes_text) {
  return "Current summary for folder '" + folder_rel + "':\n" + current_summary +
         "\n\nChanges in this folder:\n" + changes_text +
         "\n\nDetermine if the folder summary needs to be updated based on these criteria:\n"
         "1. Respond 'no' for trivial changes (e.g., internal refactorings, documentation, test "
         "updates) that do "
         "not alter the folder's overall function.\n"
         "2. Respond 'no' if new features or files are added but the folder's primary "
         "responsibility remains the "
         "same.\n"
         "3. Respond 'yes' ONLY if the folder's core purpose or primary responsibility has "
         "demonstrably changed.\n"
         "Respond with only 'yes' or 'no'.";
}

// When the folder has no stored summary, or an empty one, this answers yes without asking the
// model. Otherwise it lists the modified files with their short summaries, the deleted files, and
// the updated sub-folders with their summaries, then asks the model. For example, a reply of
// "Yes." or " YES" means regenerate.
Awaitable<bool> _should_regenerate_folder_summary(
    const std::string& folder_rel, std::vector<std::string> modified_in_folder,
    std::vector<std::string> deleted_in_folder,
    std::vector<std::string> updated_subfolders_in_folder, DB& db, Semaphore& semaphore) {
  // The folder's own row is read through the same helper so that a row stored in the older "./"
  // form is still found.
  std::vector<std::string> own{folder_rel};
  auto current = co_await _fetch_folder_summaries_for_rel_paths(db, own);
  // The result map is keyed by normalised paths, so the lookup uses the same normalisation.
  const auto key = _normalize_rel_path_for_db(folder_rel);
  std::optional<std::string> current_summary;
  if (key) {
    if (auto it = current.find(*key); it != current.end()) current_summary = it->second;
  }
  if (!current_summary || current_summary->empty()) co_return true;

  auto shorts = co_await _fetch_short_summaries_for_files(db, folder_rel, modified_in_folder);
  auto subs = co_await _fetch_folder_summaries_for_rel_paths(db, updated_subfolders_in_folder);

  std::vector<std::string> lines;
  // Sorting gives each section of the prompt a fixed order whatever order the inputs arrived in.
  std::sort(modified_in_folder.begin(), modified_in_folder.end());
  std::sort(deleted_in_folder.begin(), deleted_in_folder.end());
  std::sort(updated_subfolders_in_folder.begin(), updated_subfolders_in_folder.end());
  if (!modified_in_folder.empty()) {
    lines.emplace_back("Modified files:");
    for (const auto& p : modified_in_folder) {
      auto it = shorts.find(p);
      const std::string s =
          it != shorts.end() && it->second ? *it->second : DEFAULT_FILE_CONTEXT_SUMMARY;
      lines.push_back("- " + p + ": " + s);
    }
  }
  if (!deleted_in_folder.empty()) {
    lines.emplace_back("Deleted files:");
    for (const auto& p : deleted_in_folder) lines.push_back("- " + p);
  }
  if (!updated_subfolders_in_folder.empty()) {
    lines.emplace_back("Updated subfolders:");
    for (const auto& p : updated_subfolders_in_folder) {
      // Sub-folders are looked up by their normalised key. One with no summary is still listed,
      // with a placeholder text.
      std::string s = "No summary available.";
      if (auto k = _normalize_rel_path_for_db(p)) {
        if (auto it = subs.find(*k); it != subs.end() && it->second) s = *it->second;
      }
      lines.push_back("- " + p + ": " + s);
    }
  }
  std::string prompt = _build_regeneration_prompt(folder_rel, *current_summary, join_lines(lines));
  std::optional<std::string> reply =
      co_await call_llm(std::move(prompt), LlmPurpose::EVALUATE_SUMMARY_UPDATE, semaphore);
  // With no answer from the model, the summary is regenerated rather than kept.
  if (!reply) co_return true;
  std::string decision = py::strip(*reply);
  std::transform(decision.begin(), decision.end(), decision.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  logger::root_log()->info("Folder update decision: {}", decision);
  // The match is a substring test on the lower-cased, stripped reply, so "yes" anywhere in it
  // counts.
  co_return decision.find("yes") != std::string::npos;
}

// Any stage other than "final" is labelled intermediate. An empty context block is replaced by a
// placeholder line.
std::string _build_summary_prompt(const std::string& folder_rel, const std::string& context_block,
                                  int max_length, const std::string& stage) {
  return "\nYou are summarizing codebase folders.\nStage: " +
         std::string(stage == "final" ? "final" : "intermediate") + " summary request for " +
         folder_rel +
         ".\nSummarize the overall purpose of this folder and its listed contents without listing "
         "individual "
         "files.\n" +
         (context_block.empty() ? std::string("Context: [none provided]") : context_block) +
         "\nReturn a **single line** of text without newline characters and keep the response "
         "under " +
         std::to_string(max_length) + " characters.\n";
}

// Whitespace is collapsed first, and the cut applies only when the byte length exceeds
// STORED_SUMMARY_LENGTH. Characters are counted as UTF-8 lead bytes, so 600 ASCII characters keep
// their first 500. A 600-byte text of 300 two-byte characters passes the byte check, but the loop
// runs to its end and nothing is cut.
std::string _sanitize_summary(const std::string& summary) {
  std::string out = _clean_context_text(summary);
  if (out.size() > STORED_SUMMARY_LENGTH) {
    // Cut on a character boundary, never inside a UTF-8 sequence.
    std::size_t chars = 0, i = 0;
    for (; i < out.size(); ++i) {
      // The loop stops at the lead byte of character 501, so the resize keeps 500 whole
      // characters.
      if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
        if (chars == STORED_SUMMARY_LENGTH) break;
        ++chars;
      }
    }
    out.resize(i);
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

// Entries are packed into chunks of at most limit tokens, and a chunk that would overflow is sent
// as an intermediate request first. If any intermediate summaries exist, the final prompt gets
// them one per line. Otherwise it gets the raw lines. For example, with a limit of 100 and entries
// of 60, 30 and 20 tokens, [60, 30] is summarised, then [20], and the final prompt sees two lines.
Awaitable<std::string> _generate_folder_summary(const std::string& folder_rel,
                                                FolderContexts& entries, Semaphore& semaphore) {
  const long long limit = context_token_limit();
  std::vector<std::string> chunk, intermediate;
  long long chunk_tokens = 0;
  bool had_entries = false;
  // The lambda shares the function's state by reference. An intermediate request with no reply
  // still adds an empty line.
  auto summarise = [&](std::string block) -> Awaitable<void> {
    std::string prompt =
        _build_summary_prompt(folder_rel, block, INTERMEDIATE_SUMMARY_MAX_LENGTH, "intermediate");
    intermediate.push_back(
        (co_await call_llm(std::move(prompt), LlmPurpose::SUMMARIES, semaphore)).value_or(""));
  };
  while (true) {
    std::optional<ContextEntry> entry = co_await entries.next();
    if (!entry) break;
    had_entries = true;
    // An entry over the limit is not truncated. The pending chunk is flushed first, then the entry
    // is sent on its own.
    if (entry->tokens > limit) {
      if (!chunk.empty()) {
        co_await summarise(join_lines(chunk));
        chunk.clear();
        chunk_tokens = 0;
      }
      co_await summarise(entry->text);
      continue;
    }
    // The chunk-not-empty check means the first entry always joins the chunk.
    if (!chunk.empty() && chunk_tokens + entry->tokens > limit) {
      co_await summarise(join_lines(chunk));
      chunk.clear();
      chunk_tokens = 0;
    }
    chunk.push_back(std::move(entry->text));
    chunk_tokens += entry->tokens;
  }
  // With no entries at all, the default text is returned and no model call is made.
  if (!had_entries) co_return std::string(DEFAULT_EMPTY_SUMMARY);
  std::string block;
  if (!intermediate.empty()) {
    // The leftover chunk needs its own request only when intermediates exist; otherwise it already
    // is the whole context.
    if (!chunk.empty()) co_await summarise(join_lines(chunk));
    block = join_lines(intermediate);
  } else {
    block = join_lines(chunk);
  }
  std::string prompt = _build_summary_prompt(folder_rel, block, MAX_SUMMARY_LENGTH, "final");
  std::string reply =
      (co_await call_llm(std::move(prompt), LlmPurpose::SUMMARIES, semaphore)).value_or("");
  // A folder with contents never gets the "nothing here" text just because the model said nothing.
  if (_clean_context_text(reply).empty())
    throw ZembleError("The model gave an empty summary for folder " + folder_rel + ".");
  // The reply is returned raw; the caller sanitises it.
  co_return reply;
}

namespace {

// A fresh FolderContexts is built on every attempt, so each retry reads the database again from
// the start.
Awaitable<void> generate_and_write_once(const std::string& folder_rel, const Folder& folder,
                                        const FolderFiles& files, const FolderChildren& children,
                                        DB& db, Semaphore& semaphore) {
  FolderContexts entries(folder, files, children, db);
  std::string summary =
      _sanitize_summary(co_await _generate_folder_summary(folder_rel, entries, semaphore));
  if (summary.empty()) summary = DEFAULT_EMPTY_SUMMARY;
  co_await _upsert_folder_summary(db, folder_rel, summary);
}

}  // namespace

// Attempts run from `attempt` up to 3, with a 1 s pause after attempt 1 and a 2 s pause after
// attempt 2. After three failures this returns false without throwing. A caller passing 3 or more
// gets a single try.
Awaitable<bool> _attempt_summary_with_backoff(const std::string& folder_rel, const Folder& folder,
                                              const FolderFiles& files,
                                              const FolderChildren& children, DB& db,
                                              Semaphore& semaphore, int attempt) {
  for (;; ++attempt) {
    std::string error;
    try {
      co_await generate_and_write_once(folder_rel, folder, files, children, db, semaphore);
      co_return true;
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      // Only the message is copied out, because co_await is not allowed inside a handler. The
      // logging and sleeping therefore happen after the try block.
      error = e.what();
    }
    logger::root_log()->warn("Attempt {} for {} failed: {}", attempt, folder_rel, error);
    if (attempt >= 3) {
      logger::root_log()->error("Giving up on {} after {} attempts", folder_rel, attempt);
      co_return false;
    }
    // This doubles the delay each attempt: attempt 1 gives 1 second and attempt 2 gives 2 seconds.
    const int delay = 1 << (attempt - 1);
    logger::root_log()->info("Retrying {} after {} seconds", folder_rel, delay);
    co_await sleep_for(std::chrono::seconds(delay));
  }
}

// --- rows ---

Awaitable<void> _upsert_folder_summary(DB& db, const std::string& rel_path,
                                       const std::string& summary) {
  // The row is stored under the normalised key, so each folder has one form of its rel_path. A
  // path that does not normalise writes nothing.
  const auto key = _normalize_rel_path_for_db(rel_path);
  if (!key) co_return;
  std::string sql =
      "INSERT INTO folder_summaries (rel_path, summary) VALUES (?, ?) ON CONFLICT(rel_path) DO "
      "UPDATE SET "
      "summary=excluded.summary, updated_at=CURRENT_TIMESTAMP";
  DbParams params{*key, summary};
  // The write is awaited so that it is done before this returns, as the reads made through
  // separate connections require.
  co_await db.enqueue_and_wait(std::move(sql), std::move(params));
  // Writing the empty-folder text prints no console line.
  if (summary == EMPTY_FOLDER_SUMMARY) co_return;
  // The flag lives on the handle, so the heading is printed once per handle.
  if (!db._heading_printed) {
    utils::cout("\nFolders to (re)index:\n", "bold");
    db._heading_printed = true;
  }
  utils::cout("Indexed: " + *key, "white");
}

// The read goes through the run's own handle, unlike query_in. Keys are normalised, so "./x" and
// "x" count as one, and rows whose path does not normalise are dropped.
Awaitable<std::set<std::string>> _fetch_existing_folder_summaries(DB& db) {
  std::string sql = "SELECT rel_path FROM folder_summaries";
  std::vector<DbRow> rows = co_await db.fetch_all(std::move(sql));
  std::set<std::string> keys;
  for (const auto& row : rows) {
    if (auto key = _normalize_rel_path_for_db(text_column(row, "rel_path").value_or("")))
      keys.insert(*key);
  }
  co_return keys;
}

}  // namespace zemble::folder_summaries
