/*
 * Builds every Repository operation on one helper that runs git as an argument list and turns its
 * results into GitError subclasses. run_git raises GitMissing only when the process could not run,
 * and checked adds GitCommandError for any non-zero exit, carrying git's own text. open and
 * active_branch call run_git directly because they read particular failures as answers: a "not a
 * git repository" message and exit status 1.
 */
#include "zemble/git/git_repo.hpp"

#include "zemble/support/process.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::git {
namespace {

namespace fs = std::filesystem;
using py::strip;

// Runs `git -C <folder> --literal-pathspecs <args...>`. Throws GitMissing when git cannot start.
ProcessResult run_git(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", folder.string(), "--literal-pathspecs"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions opts;
  // Disabling the terminal prompt and blanking both askpass programs makes git fail on a
  // credential request instead of waiting for input.
  opts.extra_env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"SSH_ASKPASS", ""}};
  ProcessResult r = run_process_blocking(argv, opts);
  // A timeout also sets error, but it is passed back as a failed result instead of being reported
  // as a missing git.
  if (r.error && !r.timed_out) throw GitMissing("Bad git executable: " + *r.error);
  return r;
}

std::string failure_text(const ProcessResult& r) {
  std::string text = strip(r.stderr_text);
  if (text.empty()) text = strip(r.stdout_text);
  // Prefers stderr, then stdout, so the message is never empty even when git prints nothing.
  if (text.empty()) text = "git exited with status " + std::to_string(r.returncode);
  return text;
}

ProcessResult checked(const fs::path& folder, const std::vector<std::string>& args) {
  ProcessResult r = run_git(folder, args);
  if (!r.ok()) throw GitCommandError(failure_text(r));
  return r;
}

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
  // The "--" keeps a path beginning with "-" from being read as an option.
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

}  // namespace

Repository Repository::open(const fs::path& folder) {
  ProcessResult r = run_git(folder, {"rev-parse", "--show-toplevel"});
  if (!r.ok()) {
    const std::string text = failure_text(r);
    if (text.find("not a git repository") != std::string::npos) throw NotARepository(text);
    throw GitCommandError(text);
  }
  return Repository(folder, fs::path(strip(r.stdout_text)));
}

void Repository::add(const std::vector<std::string>& paths) const {
  if (paths.empty()) return;
  checked(folder_, with_paths({"add"}, paths));
}

void Repository::remove_from_index(const std::vector<std::string>& paths) const {
  if (paths.empty()) return;
  checked(folder_, with_paths({"rm", "--cached", "--quiet", "--ignore-unmatch"}, paths));
}

std::string Repository::commit(const std::string& message) const {
  checked(folder_, {"commit", "--quiet", "--cleanup=verbatim", "-m", message});
  // The commit runs with --quiet, so the new id is read with a second command afterwards.
  return strip(checked(folder_, {"rev-parse", "HEAD"}).stdout_text);
}

std::optional<std::string> Repository::active_branch() const {
  ProcessResult r = run_git(folder_, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (r.ok()) return strip(r.stdout_text);
  if (r.returncode == 1) return std::nullopt;  // detached HEAD
  throw GitCommandError(failure_text(r));
}

}  // namespace zemble::git
