// Indexing 1,000 files against zemble-standin whose scripted model answers every request after a
// fixed delay L, with C requests allowed in flight. Prints the wall time of make_file_summaries,
// the number of requests R and the ideal time ceil(R / C) * L, after a run with L = 0 that gives
// the local cost (walk, type detection, hashing, token counts, rows).
// Usage: ZEMBLE_STANDIN=build/zemble-standin build/file_summaries_bench [L_ms] [C]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../tests/unit/cloud/standin_process.hpp"
#include "zemble/firebase.hpp"
#include "zemble/make_file_summaries.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/utils.hpp"

namespace fs = std::filesystem;
using zemble::Json;

namespace {

constexpr int kFiles = 1000;
// About four files of this size fit one group request.
constexpr long long kBatchTokens = 400;

// There are three scenario rules, each carrying delay_ms: one for the group request text that
// answers with file_summaries, one for requests with reply_format that answers with auto, and a
// plain text reply for all others.
Json rules(int delay_ms) {
  const Json delay = {{"delay_ms", delay_ms}};
  Json group = {{"final_answer", "file_summaries"}};
  Json single = {{"final_answer", "auto"}};
  // update merges the delay_ms key into both reply objects.
  group.update(delay);
  single.update(delay);
  return {{"rules",
           Json::array({{{"contains", "I require summaries for a set of files"}, {"reply", group}},
                        {{"reply_format", true}, {"reply", single}},
                        {{"reply", {{"text", "chunk summary"}, {"delay_ms", delay_ms}}}}})}};
}

// The project has 1,000 files in 20 folders of 50 (i / 50 runs from 0 to 19); each file has 8
// two-line functions, 16 lines in all. The root and list go into the project state, since
// make_file_summaries is given no file list.
fs::path make_project(const fs::path& root) {
  fs::create_directories(root / ".zemble");
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "pkg" + std::to_string(i / 50) + "/mod" + std::to_string(i) + ".py";
    fs::create_directories((root / rel).parent_path());
    std::ofstream out(root / rel);
    for (int line = 0; line < 8; ++line)
      out << "def f" << line << "_" << i << "(x):\n    return x + " << line << "\n";
    files.push_back(rel);
  }
  zemble::ProjectState& state = zemble::get_project_state();
  state.project_root = root;
  state.set_project_files(files);
  return root;
}

struct Run {
  double seconds;
  std::size_t requests;
  std::size_t stored;
};

Run index_once(cloud_test::StandinProcess& standin, const fs::path& root, int delay_ms,
               int workers) {
  // The project is rebuilt for every run, so the timed run starts without summaries stored by the
  // L = 0 run.
  fs::remove_all(root);
  make_project(root);
  standin.post_json("/standin/scenario", rules(delay_ms));
  // Only make_file_summaries is inside the clock; project creation and scenario upload are not.
  const auto start = std::chrono::steady_clock::now();
  const auto result = zemble::run_until_complete(zemble::make_file_summaries(
      nullptr, zemble::FileSummariesLimits{workers, kBatchTokens, 60000}));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  zemble::utils::take_unprinted_output();
  // R is the length of the standin's relay-request list, and stored is the number of entries in
  // the first part of the result.
  return {seconds, standin.get("/standin/relay-requests").json().size(), result.first.size()};
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults are L = 200 ms and C = MAX_AI_WORKERS.
  const int delay_ms = argc > 1 ? std::atoi(argv[1]) : 200;
  const int workers = argc > 2 ? std::atoi(argv[2]) : zemble::env::MAX_AI_WORKERS;
  cloud_test::StandinProcess standin;
  zemble::http::set_default_client(nullptr);
  // The user is signed up with the standin, and its tokens and id go into the auth state before
  // any indexing request.
  const Json reply =
      zemble::run_until_complete(zemble::auth_sign_up("bench@example.com", "bench-pw"));
  auto& auth = zemble::get_state().auth;
  auth.firebase_id_token = reply.at("idToken").get<std::string>();
  auth.firebase_refresh_token = reply.at("refreshToken").get<std::string>();
  auth.user_id = reply.at("localId").get<std::string>();
  const fs::path root =
      fs::temp_directory_path() / ("zemble-filesum-bench-" + std::to_string(::getpid()));

  // The L = 0 run comes first and gives the local cost that is subtracted in the last figure.
  const Run local = index_once(standin, root, 0, workers);
  const Run timed = index_once(standin, root, delay_ms, workers);
  fs::remove_all(root);
  // The integer ceiling is (R + C - 1) / C. For example, R = 260 and C = 8 give 267 / 8 = 33, and
  // 33 * 200 ms = 6.6 s.
  const double ideal =
      static_cast<double>((timed.requests + workers - 1) / workers) * delay_ms / 1000.0;
  std::printf("files stored %zu of %d, requests R=%zu, L=%d ms, C=%d\n", timed.stored, kFiles,
              timed.requests, delay_ms, workers);
  std::printf("local cost (L=0): %.3f s\n", local.seconds);
  // A wall/ideal value near 1 means the model delay dominates; (wall - local)/ideal removes the
  // local cost measured at L = 0.
  std::printf(
      "wall time: %.3f s; ideal ceil(R/C)*L: %.3f s; wall/ideal %.3f; (wall-local)/ideal %.3f\n",
      timed.seconds, ideal, timed.seconds / ideal, (timed.seconds - local.seconds) / ideal);
  return 0;
}
