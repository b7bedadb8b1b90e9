/*
 * Replaces exact text in one project file. patch_file offers the file to the active checkpoint,
 * resolves a writable path, reads the text and counts the non-overlapping occurrences of
 * old_string. The count is checked against expected_replacements before any write. Only then are
 * all occurrences replaced, written back and recorded as a change. Every outcome, failures
 * included, comes back as text, except cancellation.
 */
#include "zemble/ai/tools/patch_file.hpp"

#include <filesystem>

#include "zemble/ai/tools/save_file.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/checkpoints_store.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::ai::tools {

namespace {

std::size_t utf8_len(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Non-overlapping occurrences, scanning from the start; the empty needle occurs at every
// code-point boundary.
std::size_t count_occurrences(const std::string& text, const std::string& needle) {
  // An empty needle counts one more than the number of code points, so "ab" gives 3. "aaa"
  // searched for "aa" gives 1, since matches do not overlap.
  if (needle.empty()) return py::cp_len(text) + 1;
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

std::string replace_all(const std::string& text, const std::string& needle,
                        const std::string& with) {
  std::string out;
  // Inserts `with` before each code point and once at the end, matching the count above: "ab" with
  // "-" gives "-a-b-".
  if (needle.empty()) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t n = utf8_len(static_cast<unsigned char>(text[i]));
      out += with;
      out.append(text, i, n);
      i += n;
    }
    out += with;
    return out;
  }
  std::size_t last = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, last)) {
    out.append(text, last, at - last);
    out += with;
    last = at + needle.size();
  }
  out.append(text, last, std::string::npos);
  return out;
}

}  // namespace

std::string patch_file(const std::string& filepath, const std::string& old_string,
                       const std::string& new_string,
                       std::optional<long long> expected_replacements) {
  logger::root_log()->info("[TOOL] patch_file('{}')", filepath);
  std::string result;
  bool written = false;
  try {
    add_file_to_checkpoint(filepath);
    const std::filesystem::path path = resolve_writable_path(filepath);
    if (!checkpoints_detail::is_regular_file_at(path)) {
      result = "Error: File not found at '" + filepath + "'";
    } else {
      const std::string text = read_tool_text(path);
      const std::size_t count = count_occurrences(text, old_string);
      const std::string count_text = std::to_string(count);
      // Without expected_replacements exactly one occurrence is required. With it, the count must
      // equal the given value, so a negative value never matches and zero is accepted only when
      // nothing is found.
      if (!expected_replacements && count == 0) {
        result = "Error: `old_string` not found in '" + filepath + "'. No changes made.";
      } else if (!expected_replacements && count > 1) {
        result = "Error: Found " + count_text + " occurrences of `old_string` in '" + filepath +
                 "', but expected 1. Please provide a more specific `old_string` to ensure a "
                 "unique match, or "
                 "specify `expected_replacements`.";
      } else if (expected_replacements && static_cast<long long>(count) != *expected_replacements) {
        result = "Error: Found " + count_text + " occurrences of `old_string` in '" + filepath +
                 "', but `expected_replacements` was set to " +
                 std::to_string(*expected_replacements) + ". No changes made.";
      } else if (count == 0) {
        // Zero expected and zero found: nothing to do, but the model still gets an answer.
        result = "No changes made: found 0 occurrences of `old_string` in '" + filepath +
                 "', as `expected_replacements` was set to 0.";
      } else {
        const std::string patched = replace_all(text, old_string, new_string);
        write_tool_text(path, patched);
        written = true;
        result = "Successfully performed " + count_text + " replacements in '" + filepath + "'.";
        record_file_change(filepath, text, patched);
      }
    }
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    // After the write the file has changed, so a later failure, such as in record_file_change,
    // keeps the success text and is only logged. Before the write, the error text is returned at
    // once and is not logged again at info.
    if (written) {
      logger::root_log()->error("[TOOL] patch_file : change to '{}' written but not recorded: {}",
                                filepath, e.what());
    } else {
      result = "An error occurred during patch_file in '" + filepath + "': " + e.what();
      logger::root_log()->error("[TOOL] patch_file : {}", result);
      return result;
    }
  }
  logger::root_log()->info("[TOOL] patch_file : {}", result);
  return result;
}

}  // namespace zemble::ai::tools
