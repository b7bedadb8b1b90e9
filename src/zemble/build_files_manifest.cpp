#include "zemble/build_files_manifest.hpp"

#include "zemble/read_short_summaries.hpp"

namespace zemble {

Awaitable<std::string> build_files_manifest(std::optional<std::vector<std::string>> filepaths) {
  // Made before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
  Awaitable<std::unordered_map<std::string, std::string>> op = read_short_summaries(filepaths);
  auto short_file_summaries = co_await std::move(op);
  std::string manifest;
  if (!filepaths) co_return manifest;
  bool first = true;
  for (const auto& filepath : *filepaths) {
    auto it = short_file_summaries.find(filepath);
    if (!first) manifest += '\n';
    first = false;
    manifest += "- " + filepath + " : " + (it != short_file_summaries.end() ? it->second : FALLBACK_SUMMARY);
  }
  co_return manifest;
}

}  // namespace zemble
