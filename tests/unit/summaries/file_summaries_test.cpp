// The file-summaries run against the stand-in's scripted model: detection, groups, rows, progress
// lines, chunked large files.
#include <gtest/gtest.h>

#include "unit/llm/llm_fixture.hpp"
#include "zemble/ai/llm.hpp"
#include "zemble/db.hpp"
#include "zemble/make_file_summaries.hpp"

namespace zemble::testing {
namespace {

class FileSummaries : public LlmStandin {
 protected:
  FileSummariesResult run(std::vector<std::string> files) {
    get_project_state().set_project_files(std::move(files));
    return run_until_complete(make_file_summaries(nullptr, FileSummariesLimits{4, 2000, 2000}));
  }
  DbRow row(const std::string& rel) {
    DB db((root_ / env::SUMMARIES_DB).string());
    auto r = db.query_one(
        "SELECT data_json, checksum, size, mtime_ns FROM file_summaries WHERE rel_path = ?", {rel});
    return r ? *r : DbRow();
  }
  std::string prompts() const {
    std::string all;
    for (const auto& r : requests()) all += r.at("payload").dump() + "\n";
    return all;
  }
};

using Paths = std::vector<std::string>;

TEST_F(FileSummaries, SummarisesFromScratchThenOnlyTheChangedFile) {
  write("a.py", "import b\nprint('a')\n");
  write("b.py", "def b():\n    return 1\n");
  write("src/c.md", "# Notes\n");
  write("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  write(outside_ / "secret.txt", "outside secret text\n");
  fs::create_symlink(outside_ / "secret.txt", root_ / "leak.txt");
  const Paths files = {"a.py", "b.py", "leak.txt", "logo.png", "src/c.md"};

  auto [stored, deleted] = run(files);
  EXPECT_EQ(stored, (Paths{"a.py", "b.py", "src/c.md"}));
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(requests().size(), 1u);  // the three text files fit one group request
  // The link leading outside the project is never read or sent.
  EXPECT_EQ(prompts().find("outside secret"), std::string::npos);
  const auto out = printed();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "bold|\nNew/modified files to index and analyse: 3\n");
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(out[i].rfind("white|[" + std::to_string(i) + "/3] Analysed: ", 0), 0u);

  // The row holds the metadata and checksum of the content that was summarised.
  const DbRow b = row("b.py");
  const auto [size, mtime] = _get_file_stats("b.py");
  EXPECT_EQ(b.at("size"), size);
  EXPECT_EQ(b.at("mtime_ns"), mtime);
  EXPECT_EQ(b.at("checksum"), *_gen_checksum(root_ / "b.py"));
  const Json data = Json::parse(b.at("data_json").get<std::string>());
  EXPECT_EQ(data.at("filepath"), "b.py");
  EXPECT_EQ(data.at("summary"), "Summary of b.py.");
  EXPECT_EQ(data.at("num_lines"), 2);

  // Second run: one file edited, one gone from the project.
  write("b.py", "def b():\n    return 2 + 2\n");
  const std::size_t before = requests().size();
  auto [stored2, deleted2] = run({"b.py", "leak.txt", "logo.png", "src/c.md"});
  EXPECT_EQ(stored2, (Paths{"b.py"}));
  EXPECT_EQ(deleted2, (Paths{"a.py"}));
  ASSERT_EQ(requests().size(), before + 1);
  EXPECT_NE(requests().back().at("payload").dump().find("Filepath: b.py"), std::string::npos);
  EXPECT_EQ(printed(),
            (std::vector<std::string>{"bold|\nNew/modified files to index and analyse: 1\n",
                                      "white|[1/1] Analysed: b.py"}));
  EXPECT_EQ(row("b.py").at("checksum"), *_gen_checksum(root_ / "b.py"));
  EXPECT_TRUE(row("a.py").is_null());
}

TEST_F(FileSummaries, ProgressCountIsZeroPaddedToTheWidthOfTheTotal) {
  Paths files;
  for (int i = 0; i < 10; ++i) {
    files.push_back("f" + std::to_string(i) + ".txt");
    write(files.back(), "file number " + std::to_string(i) + "\n");
  }
  auto [stored, deleted] = run(files);
  EXPECT_EQ(stored.size(), 10u);
  const auto out = printed();
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(out[1].rfind("white|[01/10] Analysed: f", 0), 0u);
  EXPECT_EQ(out[10].rfind("white|[10/10] Analysed: f", 0), 0u);
}

TEST_F(FileSummaries, ChunkWindowsOverlapByATenth) {
  using W = std::vector<std::pair<long long, long long>>;
  EXPECT_EQ(_chunk_windows(2500, 1000), (W{{0, 1000}, {900, 1900}, {1800, 2500}}));
  EXPECT_EQ(_chunk_windows(1900, 1000), (W{{0, 1000}, {900, 1900}}));
  EXPECT_EQ(_chunk_windows(1901, 1000), (W{{0, 1000}, {900, 1900}, {1800, 1901}}));
  EXPECT_EQ(_chunk_windows(1000, 1000), (W{{0, 1000}}));
  EXPECT_EQ(_chunk_windows(12, 5), (W{{0, 5}, {5, 10}, {10, 12}}));  // under 10 tokens: no overlap
}

std::string large_text() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line" + std::to_string(i) + " alpha beta gamma\n";
  return text;
}

TEST_F(FileSummaries, LargeFileIsSummarisedInOverlappingChunksThenCombined) {
  write("big.txt", large_text());
  const long long total = ai::count_tokens(large_text(), "gpt-4o-mini");
  const long long chunk = total / 3;
  const auto windows = _chunk_windows(total, chunk);
  Semaphore sem(2);
  const auto recs = run_until_complete(_summarise_file("big.txt", sem, chunk));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].record.at("filepath"), "big.txt");
  const Json reqs = requests();
  ASSERT_EQ(reqs.size(), windows.size() + 1);
  // The chunk requests run at once and arrive in any order: each chunk is found by its number.
  const std::string n = std::to_string(windows.size());
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::string label =
        "The following is chunk " + std::to_string(i + 1) + " of " + n + " from the file: big.txt";
    std::string body;
    for (std::size_t r = 0; r < windows.size(); ++r) {
      const std::string p = reqs[r].at("payload").dump();
      if (p.find(label) != std::string::npos) body = p.substr(p.find("File Chunk Contents:"));
    }
    ASSERT_FALSE(body.empty()) << label;
    bodies.push_back(body);
  }
  // Neighbouring chunks share text: the start of each chunk repeats the end of the one before.
  for (std::size_t i = 1; i < bodies.size(); ++i) {
    const std::string head =
        bodies[i].substr(std::string("File Chunk Contents:\\n```\\n").size(), 20);
    EXPECT_NE(bodies[i - 1].find(head), std::string::npos) << head;
  }
  EXPECT_NE(reqs.back().at("payload").dump().find("summaries of sequential overlapping chunks"),
            std::string::npos);
}

TEST_F(FileSummaries, MissingChunkSummaryStoresNoSummary) {
  write("big.txt", large_text());
  const long long chunk = ai::count_tokens(large_text(), "gpt-4o-mini") / 3;
  scenario(Json::array({{{"contains", "The following is chunk 2 of"}, {"reply", {{"status", 500}}}},
                        {{"reply_format", true}, {"reply", {{"final_answer", "auto"}}}},
                        {{"reply", {{"text", "chunk summary"}}}}}));
  Semaphore sem(2);
  const auto recs = run_until_complete(_summarise_file("big.txt", sem, chunk));
  EXPECT_TRUE(recs.empty());
  EXPECT_EQ(prompts().find("summaries of sequential overlapping chunks"), std::string::npos);
  EXPECT_TRUE(logged("Missing chunk summaries for large file: big.txt"));
}

TEST_F(FileSummaries, UnreadableFileIsReportedAndSkippedWhenGrouping) {
  write("a.txt", "alpha\n");
  write("b.txt", "beta\n");
  fs::create_directories(root_ / "dir.txt");
  const auto groups =
      run_until_complete(_group_files({"a.txt", "dir.txt", "gone.txt", "b.txt"}, 1000));
  EXPECT_EQ(groups, (std::vector<Paths>{{"a.txt", "b.txt"}}));
  EXPECT_TRUE(logged("Unreadable file during grouping: dir.txt"));
  EXPECT_TRUE(logged("File missing during grouping: gone.txt"));
}

TEST_F(FileSummaries, GroupingIsNextFitUnderTheLimit) {
  write("a.txt", "alpha beta gamma\n");
  const long long t = ai::count_tokens("alpha beta gamma\n", "gpt-4o-mini");
  write("b.txt", "alpha beta gamma\n");
  write("c.txt", "alpha beta gamma\n");
  write("empty.txt", "");
  EXPECT_EQ(run_until_complete(_group_files({"a.txt", "empty.txt", "b.txt", "c.txt"}, 2 * t)),
            (std::vector<Paths>{{"a.txt", "b.txt"}, {"c.txt"}}));
  EXPECT_EQ(run_until_complete(_group_files({"a.txt", "b.txt"}, t - 1)),
            (std::vector<Paths>{{"a.txt"}, {"b.txt"}}));
}

TEST_F(FileSummaries, LineCounts) {
  const std::vector<std::pair<std::string, long long>> cases = {
      {"", 0}, {"a\nb", 2}, {"a\n", 1}, {"a\rb", 2}, {"a\r\nb", 2}, {"a\xff\xfe\nb", 2}};
  for (const auto& [text, lines] : cases) {
    write("n.txt", text);
    EXPECT_EQ(_get_num_lines("n.txt"), lines) << text;
  }
  EXPECT_EQ(_get_num_lines("missing.txt"), std::nullopt);
}

TEST_F(FileSummaries, ChecksumsOfTheDefaultAndSha256) {
  write("e.txt", "");
  EXPECT_EQ(_gen_checksum(root_ / "e.txt"),
            "cae66941d9efbd404e4d88758ea67670");  // BLAKE2b-128 of ""
  EXPECT_EQ(_gen_checksum(root_ / "e.txt", "BLAKE2B"), _gen_checksum(root_ / "e.txt"));
  EXPECT_EQ(_gen_checksum(root_ / "e.txt", "sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(_gen_checksum(root_ / "e.txt", "md17"), std::nullopt);
  EXPECT_EQ(_gen_checksum(root_ / "nope.txt"), std::nullopt);
}

}  // namespace
}  // namespace zemble::testing
