// The folder stage of the index against the stand-in's scripted model: deepest folders first,
// progress lines, stale rows removed, the keep-or-rewrite question, retries and bounded IN lists.
#include <gtest/gtest.h>

#include "unit/llm/llm_fixture.hpp"
#include "zemble/env.hpp"
#include "zemble/make_folder_summaries.hpp"

namespace zemble::testing {
namespace {

namespace fsum = folder_summaries;

// Any request whose text contains the summary prompt's first line gets the fixed reply "Folder
// summary."; summarised() counts requests by the same line.
const Json SUMMARY_RULE = {{"contains", "You are summarizing codebase folders."},
                           {"reply", {{"text", "Folder summary."}}}};

// A rule that answers the keep-or-rewrite question with `answer`; it matches on the text that
// quotes the folder's current summary.
Json decision_rule(const char* answer) {
  return {{"contains", "Current summary for folder '"}, {"reply", {{"text", answer}}}};
}

class FolderSummaries : public LlmStandin {
 protected:
  void SetUp() override {
    LlmStandin::SetUp();
    // The database file lives in .zemble, so the folder must exist first. Opening and closing once
    // leaves a database whose tables the helpers below insert into.
    fs::create_directories(root_ / ".zemble");
    db_path_ = (root_ / env::SUMMARIES_DB).string();
    DB db(db_path_);
    db.open();
    db.close();
  }

  // Each file gets one line of text, and the list becomes the project's file list that the stage
  // reads.
  void project(std::vector<std::string> files) {
    for (const auto& f : files) write(f, "x\n");
    get_project_state().set_project_files(std::move(files));
  }
  void sql(const std::string& statement, const DbParams& params = {}) {
    // Each helper opens and closes its own connection, so its rows are written before the stage
    // opens the database.
    DB db(db_path_);
    db.execute(statement, params);
    db.close();
  }
  void file_row(const std::string& path, const std::string& short_summary) {
    sql("INSERT INTO file_summaries (rel_path, data_json, short_summary) VALUES (?, '{}', ?)",
        {path, short_summary});
  }
  void folder_row(const std::string& key, const std::string& summary) {
    sql("INSERT INTO folder_summaries (rel_path, summary) VALUES (?, ?)", {key, summary});
  }
  // Keyed by the stored rel_path, so tests compare the whole table without depending on row order.
  std::map<std::string, std::string> folder_rows() {
    DB db(db_path_);
    std::map<std::string, std::string> out;
    for (const auto& r : db.query("SELECT rel_path, summary FROM folder_summaries"))
      out[r["rel_path"].get<std::string>()] = r["summary"].get<std::string>();
    return out;
  }
  // The recorded requests' payloads as JSON text (line breaks appear as \n).
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.at("payload").dump());
    return out;
  }
  // Returns the text between the first `open` and the next `close` after it, or "" when `open` is
  // absent; e.g. between("a [x] b", "[", "]") is "x". If `close` is missing, the length npos - s
  // runs the substring to the end.
  static std::string between(const std::string& text, const std::string& open,
                             const std::string& close) {
    auto s = text.find(open);
    if (s == std::string::npos) return "";
    s += open.size();
    return text.substr(s, text.find(close, s) - s);
  }
  // Folders of the summary requests, in request order.
  std::vector<std::string> summarised() {
    std::vector<std::string> out;
    for (const auto& p : payloads())
      if (p.find("You are summarizing codebase folders.") != std::string::npos)
        out.push_back(between(p, " summary request for ", ".\\n"));
    return out;
  }
  // Folders asked the keep-or-rewrite question, in request order.
  std::vector<std::string> decided() {
    std::vector<std::string> out;
    for (const auto& p : payloads())
      if (p.find("Current summary for folder '") != std::string::npos)
        out.push_back(between(p, "Current summary for folder '", "'"));
    return out;
  }
  std::vector<std::string> run(std::optional<std::vector<std::string>> new_files = std::nullopt,
                               std::optional<std::vector<std::string>> deleted = std::nullopt) {
    // Both lists nullopt means a full run. Lists, even empty ones, limit the run to the folders
    // those changes affect.
    return run_until_complete(make_folder_summaries(std::move(new_files), std::move(deleted)));
  }
  std::string db_path_;
};

TEST(FolderTree, FoldersKeysAndAffectedAncestors) {
  auto [paths, files] = fsum::_collect_folder_data(
      {"README.md", "src/a.py", "src/lib/b.py", "docs/x/y/z.md", "./src/c.py"});
  // Every ancestor is listed, including "." for the root and folders with no files of their own,
  // such as docs and docs/x.
  EXPECT_EQ(paths, (std::set<std::string>{".", "docs", "docs/x", "docs/x/y", "src", "src/lib"}));
  EXPECT_EQ(files["src"], (std::vector<std::string>{"src/a.py", "./src/c.py"}));
  // Only folders that hold files directly get a file list; docs holds only a sub-folder.
  EXPECT_FALSE(files.contains("docs"));
  auto children = fsum::_build_folder_children(paths);
  // A folder known to neither map is empty; docs is not, because it has a child.
  EXPECT_TRUE(fsum::_folder_is_empty("gone", files, children));
  EXPECT_FALSE(fsum::_folder_is_empty("docs", files, children));
  EXPECT_FALSE(files.contains("gone"));
  EXPECT_EQ(fsum::_folder_depth("."), 0);
  EXPECT_EQ(fsum::_folder_depth("docs/x/y"), 3);
  // Database keys have one form: a leading ./ is dropped, doubled slashes collapse, and the key
  // ends in a single slash.
  for (const char* text : {"src/lib", "./src/lib", "src/lib/", "src//lib"})
    EXPECT_EQ(fsum::_normalize_rel_path_for_db(text), "src/lib/") << text;
  // The root in any spelling has no database key, although it is displayed as "./".
  for (const char* text : {".", "", "./", "/"})
    EXPECT_EQ(fsum::_normalize_rel_path_for_db(text), std::nullopt) << text;
  EXPECT_EQ(fsum::_format_folder_path("."), "./");
  // A changed file affects its own folder and every ancestor up to ".".
  EXPECT_EQ(fsum::_affected_ancestor_folders(std::vector<std::string>{"src/lib/b.py"}, std::nullopt,
                                             paths),
            (std::set<std::string>{".", "src", "src/lib"}));
  EXPECT_EQ(fsum::_affected_ancestor_folders(std::vector<std::string>{}, std::nullopt, paths),
            std::set<std::string>{});
  // A deleted file under folders no longer in the tree only reaches the root, because gone and
  // gone/sub are not in `paths`.
  EXPECT_EQ(fsum::_affected_ancestor_folders(std::nullopt,
                                             std::vector<std::string>{"gone/sub/f.py"}, paths),
            std::set<std::string>{"."});
  // Sorting is by byte value, so upper-case B comes before a.
  EXPECT_EQ(fsum::_sort_folders({"src/b", "src/B", "src/a"}),
            (std::vector<std::string>{"src/B", "src/a", "src/b"}));
}

TEST(FolderText, PromptAndStoredSummaryForm) {
  // With empty content the prompt says "[none provided]", and the 250 becomes the character limit
  // in its last line.
  const std::string p = fsum::_build_summary_prompt("src/", "", 250, "other");
  EXPECT_EQ(p,
            "\nYou are summarizing codebase folders.\nStage: intermediate summary request for "
            "src/.\nSummarize the "
            "overall purpose of this folder and its listed contents without listing individual "
            "files.\nContext: "
            "[none provided]\nReturn a **single line** of text without newline characters and keep "
            "the response "
            "under 250 characters.\n");
  // Only the length of the regeneration prompt's fixed text is pinned, so any change to its
  // wording must update this count.
  EXPECT_EQ(fsum::_build_regeneration_prompt("", "", "").size(), 524u);
  // A long multi-line reply becomes one line of at most 500 characters without a trailing blank.
  std::string reply;
  // 120 repetitions of "word\n  " collapse to "word " each, 600 characters. Cut to 500 this ends
  // in a blank, which is dropped, leaving 499.
  for (int i = 0; i < 120; ++i) reply += "word\n  ";
  const std::string s = fsum::_sanitize_summary(reply);
  EXPECT_EQ(s.size(), 499u);
  EXPECT_EQ(s.find('\n'), std::string::npos);
  EXPECT_NE(s.back(), ' ');
  // An empty "summary" is passed over in favour of "content". An object with neither is dumped as
  // JSON text with non-ASCII kept as is, and null gives "".
  EXPECT_EQ(fsum::_extract_llm_text(Json{{"summary", ""}, {"content", "from content"}}),
            "from content");
  EXPECT_EQ(fsum::_extract_llm_text(Json{{"other", "é"}}), "{\"other\": \"é\"}");
  EXPECT_EQ(fsum::_extract_llm_text(Json(nullptr)), "");
}

TEST_F(FolderSummaries, FirstRunDeepestFirstWithProgressAndCleanup) {
  scenario(Json::array({SUMMARY_RULE}));
  project({"README.md", "src/a.py", "src/lib/b.py", "docs/x/y/z.md"});
  file_row("src/a.py", "Entry point\n  of the app.");
  // Stale rows: the root, a folder no longer in the tree, and the old-style key "./src/" whose
  // normalised form is "src/".
  folder_row("./", "root");
  folder_row("old/", "gone folder");
  folder_row("./src/", "legacy key");
  // Clears earlier output so the check below sees only this run's lines.
  printed();

  const auto result = run();
  EXPECT_EQ(result,
            (std::vector<std::string>{"./", "docs/", "docs/x/", "docs/x/y/", "src/", "src/lib/"}));
  // Requests go deepest first, depth 3, then 2, then 1, and in sorted order within a depth. The
  // root is returned but never summarised.
  EXPECT_EQ(summarised(),
            (std::vector<std::string>{"docs/x/y/", "docs/x/", "src/lib/", "docs/", "src/"}));
  const auto p = payloads();
  const std::string& src = p.back();
  // The src request holds the file's short summary with its line break and indent collapsed, and
  // the summary just stored for src/lib/. This is why children must be done before their parents.
  EXPECT_NE(
      src.find("File src/a.py: Entry point of the app.\\nSubfolder src/lib/: Folder summary."),
      std::string::npos)
      << src;
  // A file with no row in file_summaries gets a placeholder line.
  EXPECT_NE(p.front().find("File docs/x/y/z.md: No short summary available."), std::string::npos);
  EXPECT_EQ(printed(),
            (std::vector<std::string>{"bold|\nFolders to (re)index:\n", "white|Indexed: docs/x/y/",
                                      "white|Indexed: docs/x/", "white|Indexed: src/lib/",
                                      "white|Indexed: docs/", "white|Indexed: src/"}));
  // None of the stale rows remain, the root's included; only the five summarised folders are
  // stored.
  EXPECT_EQ(folder_rows(), (std::map<std::string, std::string>{{"docs/", "Folder summary."},
                                                               {"docs/x/", "Folder summary."},
                                                               {"docs/x/y/", "Folder summary."},
                                                               {"src/", "Folder summary."},
                                                               {"src/lib/", "Folder summary."}}));
  EXPECT_TRUE(logged("Scheduled deletion of folder summary for old/."));
  EXPECT_TRUE(logged("Stage 1 completed for docs/x/y/ after "));

  // Nothing changed: no request at all.
  scenario(Json::array({SUMMARY_RULE}));
  // Empty change lists affect no folder: nothing is returned and no request is sent.
  EXPECT_EQ(run(std::vector<std::string>{}, std::vector<std::string>{}),
            std::vector<std::string>{});
  EXPECT_TRUE(requests().empty());
}

TEST_F(FolderSummaries, ChangedFolderAsksFirstAndKeepsOrRewrites) {
  project({"src/a.py", "src/lib/b.py"});
  file_row("src/lib/b.py", "Parses input.");
  folder_row("src/", "Old src summary.");
  folder_row("src/lib/", "Old lib summary.");

  // "no": the stored summary stays and the parent has no change to look at.
  scenario(Json::array({SUMMARY_RULE, decision_rule("no")}));
  // Only src/lib/b.py changed, yet both src/ and src/lib/ come back as affected.
  EXPECT_EQ(run(std::vector<std::string>{"src/lib/b.py"}),
            (std::vector<std::string>{"src/", "src/lib/"}));
  // Only the deepest folder is asked, since its "no" leaves nothing new for src/ to look at.
  EXPECT_EQ(decided(), std::vector<std::string>{"src/lib/"});
  EXPECT_TRUE(summarised().empty());
  // The question lists the changed file with its stored short summary.
  EXPECT_NE(payloads().at(0).find("Modified files:\\n- src/lib/b.py: Parses input.\\n\\nDetermine"),
            std::string::npos);
  EXPECT_EQ(folder_rows().at("src/lib/"), "Old lib summary.");

  // " Yes.\n": lib is rewritten, then src is asked about its updated sub-folder.
  scenario(Json::array({SUMMARY_RULE, decision_rule(" Yes.\n")}));
  // The reply " Yes.\n", with blanks, a full stop and a line break, still counts as yes.
  run(std::vector<std::string>{"src/lib/b.py"});
  EXPECT_EQ(decided(), (std::vector<std::string>{"src/lib/", "src/"}));
  EXPECT_EQ(summarised(), (std::vector<std::string>{"src/lib/", "src/"}));
  // Payload 2 is src/'s question, after lib's question and lib's new summary.
  EXPECT_NE(payloads().at(2).find("Updated subfolders:\\n- src/lib/: Folder summary."),
            std::string::npos);
  EXPECT_EQ(folder_rows().at("src/"), "Folder summary.");
}

TEST_F(FolderSummaries, EmptyRepliesAreRetriedAndNeverStoredForAFolderWithFiles) {
  project({"src/a.py"});
  // Two empty answers, then a real one: two failed attempts, pauses of 1 and 2 seconds, one row.
  Json empty = {{"contains", "You are summarizing codebase folders."},
                {"times", 2},
                {"reply", {{"empty", true}}}};
  // The empty rule comes first and has times 2, so it takes the first two summary requests and the
  // fixed rule takes the third.
  scenario(Json::array({empty, SUMMARY_RULE}));
  EXPECT_EQ(run(), (std::vector<std::string>{"./", "src/"}));
  // All three requests are for src/; the root is not summarised.
  EXPECT_EQ(summarised().size(), 3u);
  EXPECT_TRUE(logged("Attempt 1 for src/ failed: "));
  EXPECT_TRUE(logged("Retrying src/ after 1 seconds"));
  EXPECT_TRUE(logged("Retrying src/ after 2 seconds"));
  EXPECT_EQ(folder_rows(), (std::map<std::string, std::string>{{"src/", "Folder summary."}}));

  // Only empty answers: no "no tracked files" row; stage 1 skips, stage 2 gives up as well.
  sql("DELETE FROM folder_summaries");
  // Without "times" the empty rule answers every request.
  empty.erase("times");
  scenario(Json::array({empty}));
  // The run returns nothing, because no folder got a summary.
  EXPECT_EQ(run(std::vector<std::string>{"src/a.py"}), std::vector<std::string>{});
  // Stage 1 skips after its three attempts and stage 2 fails too. Even so, no placeholder row is
  // written for a folder that has files.
  EXPECT_TRUE(logged("Giving up on src/ after 3 attempts"));
  EXPECT_TRUE(logged("Stage 1 skipped for src/ after "));
  EXPECT_TRUE(logged("Stage 2 failed to summarise src/"));
  EXPECT_TRUE(folder_rows().empty());
}

TEST_F(FolderSummaries, EntriesOverTheBudgetAreSummarisedAloneThenCombined) {
  scenario(Json::array({SUMMARY_RULE}));
  project({"big/a.py", "big/b.py", "big/c.py"});
  std::string huge;
  while (static_cast<long long>(huge.size()) < 8 * fsum::context_token_limit()) huge += "token ";
  file_row("big/a.py", "Small A.");
  file_row("big/b.py", huge);
  file_row("big/c.py", "Small C.");
  run();
  std::vector<std::string> stages;
  for (const auto& p : payloads()) stages.push_back(between(p, "Stage: ", " summary request"));
  // Entries are packed in file order with b.py between a.py and c.py, so each gets its own
  // intermediate request. A final request then combines the three results.
  EXPECT_EQ(stages,
            (std::vector<std::string>{"intermediate", "intermediate", "intermediate", "final"}));
  const auto p = payloads();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_NE(p[0].find("File big/a.py: Small A.\\nReturn"), std::string::npos);
  EXPECT_NE(p[2].find("File big/c.py: Small C.\\nReturn"), std::string::npos);
  // The final request lists the three partial summaries one per line.
  EXPECT_NE(p[3].find("Folder summary.\\nFolder summary.\\nFolder summary.\\nReturn"),
            std::string::npos);
}

TEST_F(FolderSummaries, DefaultScenarioAnswersFolderRequests) {
  std::ifstream in(std::string(ZEMBLE_SOURCE_DIR) + "/standin/scenarios/default.json");
  scenario(Json::parse(in).at("rules"));
  project({"src/a.py"});
  run();
  const auto rows = folder_rows();
  ASSERT_TRUE(rows.contains("src/"));
  // The stored text must be neither the fallback summary nor empty.
  EXPECT_NE(rows.at("src/"), fsum::DEFAULT_EMPTY_SUMMARY);
  EXPECT_FALSE(rows.at("src/").empty());
}

TEST_F(FolderSummaries, InListsStayUnderTheParameterLimit) {
  std::vector<std::string> files, folders;
  for (int i = 0; i < 1500; ++i) files.push_back("big/f" + std::to_string(i) + ".py");
  for (int i = 0; i < 120; ++i) folders.push_back("big/d" + std::to_string(i));
  {
    DB db(db_path_);
    for (const auto& f : files)
      db.execute(
          "INSERT INTO file_summaries (rel_path, data_json, short_summary) VALUES (?, '{}', 's')",
          {f});
    for (const auto& f : folders)
      db.execute("INSERT INTO folder_summaries (rel_path, summary) VALUES (?, 'x')", {f + "/"});
    db.close();
  }
  std::vector<std::size_t> bound;
  // The observer gets each statement and its number of bound parameters; only IN-list statements
  // are recorded.
  DB::set_statement_observer([&](const std::string& sql, std::size_t n) {
    if (sql.find(" IN (") != std::string::npos) bound.push_back(n);
  });
  DB db(db_path_);
  const auto shorts = run_until_complete(fsum::_fetch_short_summaries_for_files(db, "big/", files));
  const auto subs = run_until_complete(fsum::_fetch_folder_summaries_for_rel_paths(db, folders));
  // The observer is static, so it is cleared before the assertions; the ASSERT below could
  // otherwise return with it still set.
  DB::set_statement_observer(nullptr);
  EXPECT_EQ(shorts.size(), 1500u);
  EXPECT_EQ(subs.size(), 120u);
  ASSERT_FALSE(bound.empty());
  for (auto n : bound) EXPECT_LE(n, fsum::IN_LIST_BATCH);
  // Every batch stays at or below IN_LIST_BATCH, and the total of 18 IN statements over both
  // fetches is pinned; a change of batch size must update it.
  EXPECT_EQ(bound.size(), 15u + 3u);
}

}  // namespace
}  // namespace zemble::testing
