/*
 * Downloads the README over HTTP and extracts its command reference. Three PCRE2 patterns find the
 * section's start heading, its end marker, and each "### /command" heading inside it. The lines
 * after one command heading, up to the next heading, are joined and trimmed into that command's
 * entry. scan_readme ties the steps together and stores the result in the session state. Download
 * failures other than cancellation become an empty text and a warning.
 */
#include "zemble/scan_readme.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

auto& readme_log() {
  static auto logger = logger::get_logger("scan_readme");
  return logger;
}

// One compiled PCRE2 pattern (UTF, Unicode classes, "\n" as the only line break).
class Pattern {
 public:
  // Compiles with LF as the only newline, so with PCRE2_MULTILINE the ^ and $ anchors break only
  // at \n. A pattern that fails to compile throws std::logic_error on its first use.
  Pattern(const char* pattern, uint32_t flags) {
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> ctx(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              flags | PCRE2_UTF | PCRE2_UCP, &err, &offset, ctx.get()));
    if (!code_) throw std::logic_error(std::string("bad pattern: ") + pattern);
  }

  struct Match {
    std::size_t begin, end;
    std::vector<std::string> groups;
  };

  // First match in `text` (valid UTF-8), or nullopt.
  std::optional<Match> search(std::string_view text, uint32_t options = 0) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> mctx(
        pcre2_match_context_create(nullptr), &pcre2_match_context_free);
    // Limits the work done by one match, so a pathological input ends in a failed match instead of
    // running without bound.
    pcre2_set_match_limit(mctx.get(), 10'000'000);
    pcre2_set_depth_limit(mctx.get(), 10'000);
    int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                         options, md.get(), mctx.get());
    // Every negative code, including no match and the limit errors set above, is treated as no
    // match.
    if (rc <= 0) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    Match m{ov[0], ov[1], {}};
    // rc counts the whole match plus the groups up to the highest one that matched, so index 0 is
    // skipped here.
    for (int i = 1; i < rc; ++i)
      m.groups.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    return m;
  }

 private:
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code_{nullptr, &pcre2_code_free};
};

const Pattern& section_start() {
  // Matching ignores letter case, so "## command reference" also starts the section.
  static const Pattern p(R"(^##\s+Command Reference\s*$)", PCRE2_MULTILINE | PCRE2_CASELESS);
  return p;
}
const Pattern& section_end() {
  static const Pattern p(R"(^(?:##\s+|\-{3,})\s*$)", PCRE2_MULTILINE);
  return p;
}
const Pattern& command_heading() {
  // No PCRE2_MULTILINE: it is applied to one line at a time, anchored at that line's start. Group
  // 1 captures the command word with its slash, in the case written.
  static const Pattern p(R"(^###\s+(/\S+)\s*$)", 0);
  return p;
}

// Joins with \n and trims. A later heading for a command already present replaces the text but
// keeps the entry's first-seen position, because the record is an ordered_json.
void store(Json& out, const std::string& command, const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  out[command] = py::strip(joined);
}

}  // namespace

std::optional<Json> parse_command_reference(std::string_view readme_raw) {
  // Invalid UTF-8 is repaired first because the patterns are compiled with PCRE2_UTF.
  const std::string readme = py::to_valid_utf8(readme_raw);
  auto start = section_start().search(readme);
  if (!start) return std::nullopt;
  // The section starts right after the matched heading, so the heading line itself is not part of
  // it.
  std::string_view section = std::string_view(readme).substr(start->end);
  // With no end marker, the section runs to the end of the README.
  if (auto end = section_end().search(section)) section = section.substr(0, end->begin);

  Json out = Json::object();
  std::optional<std::string> current;
  std::vector<std::string> lines;
  // Lines before the first command heading are ignored. A heading with no following lines gets no
  // entry, but one followed only by blank lines gets an empty text.
  for (const std::string& line : py::splitlines(section)) {
    if (auto heading = command_heading().search(line, PCRE2_ANCHORED)) {
      if (current && !lines.empty()) store(out, *current, lines);
      current = heading->groups.at(0);
      lines.clear();
    } else if (current) {
      lines.push_back(line);
    }
  }
  if (current && !lines.empty()) store(out, *current, lines);
  return out;
}

Awaitable<Json> scan_readme() {
  std::string readme = co_await utils::download_readme();
  if (readme.empty()) {
    readme_log()->warn("Failed to download README.md.");
    co_return Json::object();
  }
  auto parsed = parse_command_reference(readme);
  if (!parsed) {
    readme_log()->warn("Could not find '## Command Reference' section in README.");
    co_return Json::object();
  }
  // A section that is found but empty is still stored in command_ref.
  if (parsed->empty()) readme_log()->warn("Command Reference section found, but no commands were parsed.");
  get_state().command_ref = *parsed;
  co_return *parsed;
}

namespace env {
std::string readme_url() {
  std::string cloud = setting("ZEMBLE_CLOUD_URL", "");
  while (!cloud.empty() && cloud.back() == '/') cloud.pop_back();
  return setting("ZEMBLE_README_URL",
                 cloud.empty() ? "https://zemble.dev/README.md" : cloud + "/release/README.md");
}
}  // namespace env

namespace utils {
Awaitable<std::string> download_readme() {
  http::Request request;
  request.url = env::readme_url();
  request.connect_timeout = std::chrono::seconds(5);
  request.timeout = std::chrono::seconds(20);
  request.follow_redirects = true;
  std::exception_ptr failure;
  try {
    // Called apart from co_await: g++ 12 mishandles temporaries inside co_await expressions.
    auto answer = http::send(std::move(request));
    http::Response response = co_await std::move(answer);
    // Only an ok response returns its body. Any other status, and any failure other than
    // cancellation, ends with an empty text. scan_readme treats that empty text as a failed
    // download, and it treats an ok but empty body the same way.
    if (response.ok()) co_return response.body;
    readme_log()->warn("README download answered HTTP {}", response.status);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cancellation is rethrown so that stopping the task is not turned into a warning.
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    readme_log()->warn("README download failed: {}", describe(failure));
  }
  co_return std::string();
}
}  // namespace utils

}  // namespace zemble
