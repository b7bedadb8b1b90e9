#pragma once
// Project initialisation: the sign-in, balance and write-access gates, the seeded configuration
// and ignore files, the private folder in an existing .gitignore, the user's review of the file
// set (with extra ignore patterns) and the first index. Run by /init, and by the goal and chat
// flows in a project that is not initialised yet. Loop thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

// Initialises the project with its own messages, busy banners and questions. Returns true when the
// initialisation completed (indexed, or the index skipped by --no-index); false when it stopped at
// a gate, the user aborted the review, or it failed (reported in red and logged, never raised). An
// aborted run leaves the project's file list as it was. Gives the prompt back on every way out;
// Cancelled passes on after that.
Awaitable<bool> setup_codebase();

// The review loop: prints the file count and the table by extension and asks to proceed or to add
// ignore patterns (appended to the project ignore file, which is entered in the configuration's
// ignore_files). Returns the file list to index (empty when nothing is left), or nullopt when the
// wait for typed patterns was cancelled. Cancellation of the Y/N choice passes on. Needs the
// terminal application for its questions (ZembleError without one), except in full-auto mode.
Awaitable<std::optional<std::vector<std::string>>> prompt_file_analysis();

// Prints the number of files and the two-column table of file counts by extension; nothing for an
// empty list.
void print_file_counts(const std::vector<std::string>& all_files);

// --- exposed for tests ---

// True when the project root and those of the program's files in it that exist are writable;
// otherwise prints the problems in red and returns false. File-system errors are raised.
bool _check_permissions();

// Appends ".zemble/" as a line of its own to the project's .gitignore when the file exists and has
// no such line; never creates the file. A file that is not writable, or a link leading out of the
// project, is skipped with a yellow warning. Throws ZembleError when reading or appending fails.
void _add_gitignore_entry();

// Appends each of `lines` with a line break to the file at `path` (created when missing), after a
// line break of its own when the existing content lacks a final one, so that no appended line
// merges into the last one. Throws ZembleError naming the path on failure.
void _append_lines(const std::filesystem::path& path, const std::vector<std::string>& lines);

// "*.tar.gz" for "dist/pkg.tar.gz", "(no ext.)" for "Makefile", ".gitignore" and "name.".
std::string _extension_label(std::string_view path);
// The rows of the count table (each row two cells, left to right then top to bottom).
std::vector<std::string> _file_count_rows(const std::vector<std::string>& all_files);
// Typed ignore patterns: commas and line breaks separate them, blanks around each are dropped,
// empty pieces are left out.
std::vector<std::string> _split_patterns(std::string_view answer);

}  // namespace zemble
