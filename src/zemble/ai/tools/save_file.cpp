#include "zemble/ai/tools/save_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "zemble/checkpoints.hpp"
#include "zemble/checkpoints_store.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/utils.hpp"

namespace zemble::ai::tools {

namespace fs = std::filesystem;

namespace {}  // namespace

std::size_t invalid_utf8_at(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return i;
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < lo || b > hi) return i;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return std::string_view::npos;
}

fs::path resolve_writable_path(const std::string& filepath) {
  // The utils resolver decides what a project path means; the check below holds even where a
  // missing folder followed by ".." would hide a link that leads out of the project.
  const fs::path given = utils::resolve_abs_path(filepath);
  const fs::path root = checkpoints_detail::resolve_path(get_project_state().project_root);
  const fs::path target = checkpoints_detail::resolve_path(given);
  if (!checkpoints_detail::is_inside(target, root) || target == root) {
    throw ZembleError("Path '" + filepath + "' is outside the project root");
  }
  if (is_protected_project_path(root, target)) {
    throw ZembleError("Path '" + filepath + "' is inside a folder that tools may not change");
  }
  return target;
}

std::string read_tool_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("cannot open file", path,
                               std::error_code(errno ? errno : EIO, std::generic_category()));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad())
    throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
  const std::string raw = ss.str();
  if (const auto at = invalid_utf8_at(raw); at != std::string::npos) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "'utf-8' codec can't decode byte 0x%02x in position %zu: invalid utf-8 data",
                  static_cast<unsigned char>(raw[at]), at);
    throw std::runtime_error(buf);
  }
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

void write_tool_text(const fs::path& path, std::string_view text) {
  if (const auto at = invalid_utf8_at(text); at != std::string_view::npos) {
    throw std::runtime_error("'utf-8' codec can't encode the text: invalid data at position " +
                             std::to_string(at));
  }
  // A kill mid-write must leave the old text or the new one, never a half; the rename also keeps
  // a hard link to a file elsewhere from being written through.
  write_file_atomic(path, text);
}

std::string save_file(const std::string& filepath, const std::string& contents) {
  logger::root_log()->info("[TOOL] save_file('{}')", filepath);
  std::string result;
  bool written = false;
  try {
    add_file_to_checkpoint(filepath);
    const fs::path path = resolve_writable_path(filepath);
    std::string previous;
    if (checkpoints_detail::is_regular_file_at(path)) previous = read_tool_text(path);
    fs::create_directories(path.parent_path());
    write_tool_text(path, contents);
    written = true;
    record_file_change(filepath, previous, contents);
    result = "Successfully wrote to file: " + filepath;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (written) {
      // The file holds the new text: telling the model it failed would make it retry or give up
      // on a change that is already there.
      logger::root_log()->error("[TOOL] save_file : change to '{}' written but not recorded: {}",
                                filepath, e.what());
      result = "Successfully wrote to file: " + filepath;
    } else {
      result = "Error writing to file '" + filepath + "': " + e.what();
    }
  }
  logger::root_log()->info("[TOOL] save_file : {}", result);
  return result;
}

}  // namespace zemble::ai::tools
