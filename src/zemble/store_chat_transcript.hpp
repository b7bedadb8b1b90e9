#pragma once
// Chat transcripts: Markdown files in the project's hidden folder, one "### <Speaker>" block per
// message. The only writer of transcripts; /load reads them back.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble {

using Json = nlohmann::ordered_json;

// Writes `messages` (their "role" and "content") as a transcript under <project>/<ZEMBLE_DIR>,
// replacing a file of that name atomically, and prints "Chat transcript saved to: <path>" in green.
// A failure is logged and printed in red, never raised (Cancelled passes). Loop thread; the write
// runs on a worker.
Awaitable<void> store_chat_transcript(Json messages, std::optional<std::string> filename = std::nullopt);

// The transcript text of `messages`: "### " heading + "\n" + content + "\n" per message, the blocks
// joined by "\n".
std::string format_chat_transcript(const Json& messages);

// The file name a transcript gets: the default "chat_transcript_<local time>.md" for no name, the
// name with ".md" added when it has no extension, else the name.
std::string transcript_file_name(const std::optional<std::string>& filename,
                                 std::chrono::system_clock::time_point now =
                                     std::chrono::system_clock::now());

// True when the last "." of `name` stands neither first nor last.
bool has_extension(const std::string& name);

}  // namespace zemble
