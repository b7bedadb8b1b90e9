// The LLM side of the file summaries: token-bounded groups, single files and large files in
// overlapping chunks. Every request holds one permit of the run's semaphore while it is in flight.
#include <sodium.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/llm.hpp"
#include "zemble/logger.hpp"
#include "zemble/make_file_summaries.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;

// This model name is used only by the token counter; the requests themselves use the roster from
// ai::get_llm_roster.
constexpr const char* kTokenModel = "gpt-4o-mini";

// Raised when the file to read does not exist (a vanished target is no error of the run).
struct FileMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// UTF-8 with undecodable bytes dropped and CR LF / lone CR made LF.
std::string decode_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + i),
                                    static_cast<utf8proc_ssize_t>(bytes.size() - i), &cp);
    // An invalid sequence gives a non-positive length; stepping one byte drops that byte and
    // retries decoding at the next one.
    if (n <= 0) {
      ++i;
      continue;
    }
    if (cp == '\r') {
      out += '\n';
      // For CR LF the LF is skipped here and the CR by the step below, so "a\r\nb" becomes "a\nb"
      // and a lone "a\rb" becomes "a\nb".
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      out.append(bytes.data() + i, static_cast<std::size_t>(n));
    }
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// Reads a project file whole, with the size and time read before its bytes and the checksum of
// exactly those bytes, so the row stored later describes what the model was shown.
FileSnapshot read_snapshot(const fs::path& abs_path) {
  struct stat st {};
  // The stat comes before the read, so size and mtime describe the file as it was just before its
  // bytes were taken.
  if (::stat(abs_path.c_str(), &st) != 0) {
    // A vanished file gets its own exception type, so callers can skip it while other failures
    // stay errors.
    if (errno == ENOENT) throw FileMissing("No such file: " + abs_path.string());
    throw std::system_error(errno, std::generic_category(), abs_path.string());
  }
  if (S_ISDIR(st.st_mode)) throw std::runtime_error("Is a directory: " + abs_path.string());
  std::ifstream in(abs_path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open " + abs_path.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Read error: " + abs_path.string());
  const std::string bytes = buf.str();
  // sodium_init returns 1 when already initialised, so calling it on every read passes; only a
  // negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  // The 16-byte generic hash covers the raw bytes before decoding, and it is hex-encoded into 32
  // characters plus the terminating NUL.
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  FileSnapshot snap;
  snap.contents = decode_text(bytes);
  snap.size = static_cast<long long>(st.st_size);
  // Example: 1700000000 s and 5 ns give 1700000000000000005.
  snap.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  snap.checksum = hex;
  return snap;
}

// The text ends at the FILE CONTENTS header; the caller appends each file as its path followed by
// its fenced contents.
const char* const kGroupPrompt =
    "\nI require summaries for a set of files from a codebase that will be used \nto provide "
    "context to a LLM. "
    "The contents of the files are provided below \nusing the following "
    "format.\n\n<filepath>\n```\n<file "
    "contents>\n```\n\nGenerate summaries for each file provided; these summaries should adhere "
    "\nto the "
    "following instructions:\n\n  - Provide a complete but succint summary of the overall purpose "
    "of each \n    "
    "file; the summary should not exceed 250 words.\n\n  - The summary should describe what the "
    "code does; DO "
    "NOT include code.\n\n  - Also provide a short summary of each file; this should not exceed "
    "150\n    "
    "characters in length.\n\n  - If there are function/class definitions within the file, provide "
    "a short \n  "
    "  description of the purpose of each function/class. Class method definitions\n    should "
    "also get their "
    "own brief descriptions.\n\n  - For each file, include details of all dependencies (imports, "
    "requires "
    "etc.) \n    of other files within the codebase.\n\n  - If the file is a standard project "
    "configuration or "
    "data file, \n    e.g. package.json, .bazelrc, etc. then just use a single line to state \n    "
    "its "
    "purpose.\n\n  - If the file is a non-standard data or configuration file or something else,\n "
    "   try and "
    "describe its contents as concisely as possible. Do not exceed 250 \n    words to describe "
    "such "
    "files.\n\nTo complete your task, you *must* call the `final_answer` tool and return\nits "
    "output as your "
    "final answer.\n\n=============\nFILE CONTENTS\n=============\n\n";

// The text ends at "Filepath: ", so the relative path and the fenced contents follow it directly.
const char* const kFilePrompt =
    "\nThe contents of a file from a codebase are provided below. Use the\ninstructions below to "
    "provide a "
    "summary of the file:\n\n  - Provide a complete but succint summary of the overall purpose of "
    "the \n    "
    "file; the summary should not exceed 250 words.\n\n  - The summary should describe what the "
    "code does; DO "
    "NOT include code.\n\n  - Also provide a short summary of the file; this should not exceed "
    "150\n    "
    "characters in length.\n\n  - If there are function/class definitions within the file, provide "
    "a short \n  "
    "  description of the purpose of each function/class. Class method definitions\n    should "
    "also get their "
    "own brief descriptions.\n\n  - Include details of all dependencies (imports, requires etc.) "
    "of other \n   "
    " files within the codebase.\n\n  - If the file is a standard project configuration or data "
    "file, \n    "
    "e.g. package.json, .bazelrc, etc. then just use a single line to state \n    its purpose.\n\n "
    " - If the "
    "file is a non-standard data or configuration file or something else,\n    try and describe "
    "its contents as "
    "concisely as possible. Do not exceed 250 \n    words to describe the file.\n\nTo complete "
    "your task, you "
    "*must* call the `final_answer` tool and return\nits output as your final "
    "answer.\n\nFilepath: ";

// The combine prompt is this head, the file path, kCombineInstructions and the joined summaries,
// so the path sits inside the parentheses.
const char* const kCombineHead =
    "\nThe following are summaries of sequential overlapping chunks of a\nlarge file (";
const char* const kCombineInstructions =
    "). Combine the following summaries into one concise\nfinal summary that adheres to the "
    "following "
    "instructions:\n\n  - Provide a summary of the overall purpose of the file.\n\n  - The summary "
    "should "
    "describe what the code does; DO NOT include code.\n\n  - If there are function/class "
    "definitions within "
    "the file, provide a short \n    description of the purpose of each function/class. Class "
    "method "
    "definitions\n    should also get their own brief descriptions.\n\n  - Include details of all "
    "dependencies (imports, requires etc.) of other \n    files within the codebase.\n\n  - If the "
    "file is a "
    "standard project configuration or data file, \n    package.json, .bazelrc, etc. then just use "
    "a single "
    "line to state \n    its purpose.\n\n  - If the file is a non-standard data or configuration "
    "file or "
    "something else,\n    try and describe its contents as concisely as possible. Do not exceed "
    "300 \n    "
    "words to describe such files.\n\nTo complete your task, you *must* call the `final_answer` "
    "tool and "
    "return\nits output as your final answer.\n\n===============\nCHUNK "
    "SUMMARIES\n===============\n\n";
// The text follows "from the file: <path>", so its leading "." ends that sentence; it opens the
// code fence that the caller closes after the chunk.
const char* const kChunkInstructions =
    ".\nIf the file chunk contains code, use the instructions below to provide\na summary of the "
    "chunk:\n\n  - "
    "Provide a description of the overall purpose of the code.\n\n  - The summary should describe "
    "what the "
    "code does; DO NOT include code.\n  \n  - If there are function/class definitions within the "
    "file "
    "chunk,\n    provide a short description of the purpose of each function/class.\n    Class "
    "method "
    "definitions should also get their own brief\n    descriptions.\n\n  - Include details of all "
    "dependencies (imports, requires etc.) of other \n    files within the file chunk.\n\n  - If "
    "the file chunk "
    "is of a standard project configuration or data file, \n    e.g. package.json, .bazelrc, etc. "
    "then just "
    "use a single line to state \n    its purpose.\n\n  - If the file chunk is from a non-standard "
    "data or "
    "configuration file\n    or something else, describe its contents as concisely as possible.\n  "
    "  Do not "
    "exceed 300 words to describe such files.\n\nFile Chunk Contents:\n```\n";

// One request under a permit; the model list is looked up inside it.
Awaitable<Json> ask_with_permit(Semaphore& semaphore, std::string prompt,
                                const support::RecordType* format) {
  // The guard is built only after acquire completes, so it holds the permit for the rest of this
  // frame, across both the roster lookup and the request.
  co_await semaphore.acquire();
  Semaphore::Guard permit(semaphore);
  std::optional<ai::LlmParams> params;
  // With no format, params stay nullopt and the model answers in free text; the chunk requests use
  // this, while the single-file, group and combine requests pass a record format.
  if (format) {
    params.emplace();
    params->response_format = format;
  }
  // The roster is read under the permit, so a request that waited for a permit uses the roster as
  // it is when it actually runs.
  std::vector<LlmModel> models = ai::get_llm_roster(LlmPurpose::SUMMARIES);
  Awaitable<Json> op = ai::ask_llm(std::move(models), std::move(prompt), std::move(params));
  Json reply = co_await std::move(op);
  co_return reply;
}

// Byte offsets of the token boundaries of `text`: the counter is an estimate without token ids,
// so the boundaries of its `total` tokens are spread evenly over the code points.
std::size_t token_offset(const std::string& text, const std::vector<std::size_t>& cp_starts,
                         long long total, long long token) {
  // A token index at or past the total, or a text with no code points, maps to the end of the
  // text.
  if (token >= total || cp_starts.empty()) return text.size();
  // Example: 1000 code points and 200 tokens put token 50 at code point 50*1000/200 = 250, whose
  // byte offset is cp_starts[250].
  const auto cp =
      static_cast<std::size_t>((static_cast<long double>(token) * cp_starts.size()) / total);
  return cp < cp_starts.size() ? cp_starts[cp] : text.size();
}

Awaitable<std::vector<std::string>> get_chunk_summaries(std::string filepath, std::string contents,
                                                        long long chunk_size, Semaphore& semaphore,
                                                        bool& all_chunks) {
  // The lambda holds its own copy of the text, so the worker does not read this coroutine's frame.
  auto count_op = run_in_worker([contents] { return ai::count_tokens(contents, kTokenModel); });
  const long long total = co_await std::move(count_op);
  std::vector<std::size_t> cp_starts;
  for (std::size_t i = 0; i < contents.size(); ++i)
    if ((static_cast<unsigned char>(contents[i]) & 0xC0) != 0x80) cp_starts.push_back(i);
  // The windows are in token units; token_offset turns each bound into a byte offset.
  const auto windows = _chunk_windows(total, chunk_size);
  const std::size_t num_chunks = windows.size();
  std::vector<Awaitable<Json>> requests;
  for (std::size_t i = 0; i < num_chunks; ++i) {
    const std::size_t from = token_offset(contents, cp_starts, total, windows[i].first);
    const std::size_t to = token_offset(contents, cp_starts, total, windows[i].second);
    std::string prompt = "\nThe following is chunk " + std::to_string(i + 1) + " of " +
                         std::to_string(num_chunks) + " from the file: " + filepath +
                         kChunkInstructions + contents.substr(from, to - from) + "\n```\n";
    // Each chunk gets its own request under its own permit; gather_outcomes runs them together, so
    // the semaphore bounds how many are in flight.
    requests.push_back(ask_with_permit(semaphore, std::move(prompt), nullptr));
  }
  // Each outcome carries either an error or a value, so one failed chunk does not lose the others.
  const auto outcomes = co_await gather_outcomes(std::move(requests));
  std::vector<std::string> summaries;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const std::string which =
        std::to_string(i + 1) + "/" + std::to_string(num_chunks) + " of file " + filepath;
    if (outcomes[i].error) {
      // Cancellation ends the whole file; any other failure is only logged, and that chunk is
      // missing from the result.
      if (is_cancelled(outcomes[i].error)) throw Cancelled();
      logger::root_log()->error("Failed to get summary for chunk {}: {}", which,
                                describe(outcomes[i].error));
    } else if (const Json& reply = *outcomes[i].value; reply.is_array() && !reply.empty() &&
                                                       reply[0].is_string() &&
                                                       !reply[0].get<std::string>().empty()) {
      // A reply counts only when it is a non-empty list whose first entry is non-empty text; any
      // other shape is logged and skipped.
      summaries.push_back(reply[0].get<std::string>());
      continue;
    } else {
      logger::root_log()->warn("Unexpected response structure for chunk {}: {}", which,
                               reply.dump());
    }
  }
  // Example: 5 windows with 4 usable replies set all_chunks to false, and the caller then stores
  // nothing.
  all_chunks = summaries.size() == num_chunks;
  co_return summaries;
}

// The file's summary record from a combine or single-file reply, labelled with the caller's path.
Json labelled(const Json& reply, const std::string& rel_path) {
  // A non-record answer, such as plain text, throws; the filepath key is overwritten, so the
  // record is always keyed by the requested path, whatever the model wrote.
  Json summary = ai::first_answer(reply);
  if (!summary.is_object()) throw std::runtime_error("The summary reply is not a record.");
  summary["filepath"] = rel_path;
  return summary;
}

Awaitable<std::vector<SummaryRecord>> summarise_in_chunks(std::string filepath,
                                                          FileSnapshot snapshot,
                                                          long long chunk_size,
                                                          Semaphore& semaphore) {
  bool all_chunks = false;
  // all_chunks lives in this frame and is passed by reference; it is read only after the await,
  // once get_chunk_summaries has set it.
  auto chunks_op =
      get_chunk_summaries(filepath, snapshot.contents, chunk_size, semaphore, all_chunks);
  const auto chunk_summaries = co_await std::move(chunks_op);
  if (chunk_summaries.empty()) {
    logger::root_log()->warn("No chunk summaries generated for large file: {}", filepath);
    co_return std::vector<SummaryRecord>{};
  }
  // A summary combined from some of the chunks would be stored as the whole file's and never
  // redone; without every chunk the file stays unsummarised and is tried again next run.
  if (!all_chunks) {
    logger::root_log()->warn(
        "Missing chunk summaries for large file: {}; not storing a partial summary.", filepath);
    co_return std::vector<SummaryRecord>{};
  }
  std::string aggregated;
  for (std::size_t i = 0; i < chunk_summaries.size(); ++i)
    aggregated += (i ? "\n---\n" : "") + chunk_summaries[i];
  std::string prompt = kCombineHead + filepath + kCombineInstructions + aggregated + "\n\n";
  auto ask_op = ask_with_permit(semaphore, std::move(prompt), &reply_formats::FileSummaryModel());
  const Json reply = co_await std::move(ask_op);
  // The snapshot taken before chunking travels with the record, so the stored row matches the text
  // the chunks came from.
  co_return std::vector<SummaryRecord>{{labelled(reply, filepath), std::move(snapshot)}};
}

}  // namespace

std::vector<std::pair<long long, long long>> _chunk_windows(long long total_length,
                                                            long long chunk_size) {
  // Overlap is 10% of the chunk size, truncated, and each window starts one step after the
  // previous one.
  const auto overlap = static_cast<long long>(static_cast<double>(chunk_size) * 0.1);
  const long long step = chunk_size - overlap;
  // Example: total 2500 and chunk 1000 give overlap 100, step 900 and ceil(1500/900)+1 = 3
  // windows: (0,1000), (900,1900), (1800,2500).
  long long num_chunks = 1;
  if (total_length > chunk_size)
    num_chunks = static_cast<long long>(std::ceil(static_cast<double>(total_length - chunk_size) /
                                                  static_cast<double>(step))) +
                 1;
  std::vector<std::pair<long long, long long>> out;
  for (long long i = 0; i < num_chunks; ++i) {
    const long long start = i * step;
    // The end is capped at the total but never below the start, so a total of 0 yields the single
    // window (0,0).
    out.emplace_back(start, std::min(start + chunk_size, std::max(total_length, start)));
  }
  return out;
}

Awaitable<std::vector<std::vector<std::string>>> _group_files(
    std::vector<std::string> files_to_summarise, long long token_limit) {
  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> current;
  long long current_tokens = 0;
  // Packing is greedy in input order: each file joins the current group while the group's token
  // sum stays within token_limit.
  for (const auto& path : files_to_summarise) {
    long long tokens = 0;
    std::exception_ptr error;
    try {
      auto count_op = run_in_worker([path] {
        // Each file is read whole in a worker only to count its tokens; the snapshot is then
        // dropped and read again when summarised.
        return ai::count_tokens(read_snapshot(utils::resolve_abs_path(path)).contents, kTokenModel);
      });
      tokens = co_await std::move(count_op);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      error = std::current_exception();
    }
    // A file that cannot be read is left out here and tried alone later, never failing the run.
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const FileMissing&) {
        logger::root_log()->warn("File missing during grouping: {}", path);
      } catch (const std::exception& e) {
        logger::root_log()->warn("Unreadable file during grouping: {}: {}", path, e.what());
      }
      continue;
    }
    // A file that counts as 0 tokens is put in no group at all.
    if (tokens == 0) {
      logger::root_log()->debug("Skipping 0-token file: {}", path);
      continue;
    }
    // Example with limit 1000 and files of 400, 500, 1500 and 300 tokens: the groups are [a,b],
    // [c], [d]; c is over the limit, closes [a,b] and stands alone.
    if (tokens > token_limit) {
      if (!current.empty()) groups.push_back(std::exchange(current, {}));
      current_tokens = 0;
      groups.push_back({path});
    } else if (current_tokens + tokens <= token_limit) {
      current.push_back(path);
      current_tokens += tokens;
    } else {
      // The full group is closed and a new one starts holding only this file, with its tokens as
      // the running sum.
      groups.push_back(std::exchange(current, {path}));
      current_tokens = tokens;
    }
  }
  if (!current.empty()) groups.push_back(std::move(current));
  co_return groups;
}

Awaitable<std::vector<SummaryRecord>> _summarise_file(std::string rel_path, Semaphore& semaphore,
                                                      long long chunk_limit) {
  const fs::path abs_path = utils::resolve_abs_path(rel_path);
  std::optional<FileSnapshot> snapshot;
  try {
    auto read_op = run_in_worker([abs_path] { return read_snapshot(abs_path); });
    snapshot = co_await std::move(read_op);
  } catch (const FileMissing&) {
    logger::root_log()->error("File not found during summarization: {}", abs_path.string());
  }
  if (!snapshot) co_return std::vector<SummaryRecord>{};
  // Workers get copies: a cancelled run frees this frame while the job may still be running.
  auto count_op =
      run_in_worker([text = snapshot->contents] { return ai::count_tokens(text, kTokenModel); });
  const long long total_tokens = co_await std::move(count_op);
  // A file over chunk_limit tokens is summarised in windows of chunk_limit tokens each.
  if (total_tokens > chunk_limit) {
    auto chunked = summarise_in_chunks(rel_path, std::move(*snapshot), chunk_limit, semaphore);
    co_return co_await std::move(chunked);
  }
  // The whole decoded text goes into one prompt after the path, inside a code fence.
  std::string prompt = kFilePrompt + rel_path + "\n\n```\n" + snapshot->contents + "\n```\n";
  auto ask_op = ask_with_permit(semaphore, std::move(prompt), &reply_formats::FileSummaryModel());
  const Json reply = co_await std::move(ask_op);
  co_return std::vector<SummaryRecord>{{labelled(reply, rel_path), std::move(snapshot)}};
}

Awaitable<std::vector<SummaryRecord>> _summarise_group(std::vector<std::string> file_group,
                                                       Semaphore& semaphore,
                                                       long long chunk_limit) {
  if (file_group.empty()) co_return std::vector<SummaryRecord>{};
  // A single file goes through _summarise_file, so an oversized file that _group_files placed
  // alone gets chunked.
  if (file_group.size() == 1) {
    auto single = _summarise_file(file_group.front(), semaphore, chunk_limit);
    co_return co_await std::move(single);
  }
  using Read = std::pair<std::string, std::map<std::string, FileSnapshot>>;
  // The worker gets its own copy of the path list and returns the prompt body together with the
  // snapshots keyed by relative path.
  auto read_op = run_in_worker([file_group] {
    Read read;
    for (const auto& path : file_group) {
      fs::path abs;
      try {
        abs = utils::resolve_abs_path(path);
        FileSnapshot snap = read_snapshot(abs);
        // Only the prompt copy is stripped; the stored snapshot keeps the decoded text and the
        // checksum of the raw bytes.
        read.first += path + "\n```\n" + py::strip(snap.contents) + "\n```\n\n";
        read.second.emplace(path, std::move(snap));
      } catch (const std::exception& e) {
        logger::root_log()->error("Error reading file {} in get_file_group_contents: {}",
                                  abs.empty() ? path : abs.string(), e.what());
      }
    }
    return read;
  });
  Read read = co_await std::move(read_op);
  const auto& snapshots = read.second;
  std::string prompt = kGroupPrompt + read.first + "\n";
  auto ask_op = ask_with_permit(semaphore, std::move(prompt), &reply_formats::Summaries());
  const Json reply = co_await std::move(ask_op);
  const Json& answer = ai::first_answer(reply);
  // The answer must be a record with a "summaries" list, otherwise the whole group fails.
  if (!answer.is_object() || !_field(answer, "summaries").is_array())
    throw std::runtime_error("The group reply holds no summaries.");
  std::vector<SummaryRecord> out;
  const Json list = _field(answer, "summaries");
  for (const auto& rec : list) {
    // Every entry the model returns is kept; an entry whose filepath matches no file that was read
    // gets no snapshot, and a repeated path gets a copy of the same snapshot.
    SummaryRecord r{rec, std::nullopt};
    if (rec.is_object() && _field(rec, "filepath").is_string())
      if (auto it = snapshots.find(_field(rec, "filepath").get<std::string>());
          it != snapshots.end())
        r.snapshot = it->second;
    out.push_back(std::move(r));
  }
  co_return out;
}

}  // namespace zemble
