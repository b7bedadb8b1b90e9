/*
 * Routes printed text through hooks that the terminal application installs, and queues it under a
 * mutex until they exist. Hands the prompt back by setting the workflow input mode and then
 * calling the installed hook. Runs shell commands so that every outcome, whether a thrown failure,
 * a time-out or cut output, comes back as one JSON record; only cancellation propagates. The rest
 * are helpers that read project state through get_project_state(): command keys, paths kept inside
 * the project root, config defaults, formatting, MIME checks and the hidden-folder files for the
 * last goal and proposal.
 */
#include "zemble/utils.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <mutex>

#include "zemble/checkpoints_store.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/support/process.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::utils {
namespace fs = std::filesystem;
namespace {

// One process-wide record. mu guards both the hooks and the queue, so a print racing set_ui_hooks
// either queues its text or reaches a hook, and the text is never lost.
struct Output {
  std::mutex mu;
  UiHooks hooks;
  std::vector<PrintedOutput> pending;
};

Output& output() {
  // A function-local static is built on first use, and C++ makes that first initialisation
  // thread-safe.
  static Output o;
  return o;
}

std::shared_ptr<spdlog::logger> ulog() { return logger::get_logger("utils"); }

fs::path hidden_dir() { return get_project_state().project_root / env::ZEMBLE_DIR; }

// The hidden folder is created before each write. An exception from either step is logged and
// swallowed, so a failed save never reaches the caller.
void save_hidden_file(const char* name, const std::string& text) {
  const fs::path path = hidden_dir() / name;
  try {
    fs::create_directories(path.parent_path());
    write_file_atomic(path, text);
  } catch (const std::exception& e) {
    ulog()->error("Unable to save {}: {}", path.string(), e.what());
  }
}

}  // namespace

void cout(const tui::StyledText& text, const std::string& style) {
  std::function<void(const tui::StyledText&, const std::string&)> print;
  {
    Output& o = output();
    std::lock_guard lock(o.mu);
    // With no print hook installed, entries queue in call order until take_unprinted_output drains
    // them.
    if (!o.hooks.print) {
      o.pending.push_back({text, style});
      return;
    }
    print = o.hooks.print;
  }
  // The hook runs after the lock is released. A hook that calls cout or set_ui_hooks again would
  // otherwise block on the non-recursive mutex.
  print(text, style);
}

void cout(const std::string& text, const std::string& style) {
  // Wraps plain text as one piece carrying the same style. ZembleTui's hook recognises that shape
  // and can render "markdown" text.
  cout(tui::StyledText(text, style), style);
}

std::vector<PrintedOutput> take_unprinted_output() {
  Output& o = output();
  std::lock_guard lock(o.mu);
  // Hands back the queue and leaves it empty, so each entry is returned at most once.
  return std::exchange(o.pending, {});
}

void receive_command() {
  // The mode is set even when no hook is installed, which is all this does before start-up.
  get_workflow_state().input_mode = InputMode::COMMAND;
  std::function<void()> hook;
  {
    Output& o = output();
    std::lock_guard lock(o.mu);
    hook = o.hooks.receive_command;
  }
  if (hook) hook();
}

void set_ui_hooks(UiHooks hooks) {
  Output& o = output();
  std::lock_guard lock(o.mu);
  o.hooks = std::move(hooks);
}

Task background_task(Awaitable<void> work, std::string name) {
  return spawn_task(std::move(work), std::move(name));
}

Awaitable<Json> run_shell_command(std::string command, std::optional<double> timeout,
                                  ProcessOptions opts) {
  // The project root is used only when the caller named no folder.
  if (!opts.cwd) opts.cwd = get_project_state().project_root;
  // Seconds become whole milliseconds, truncated: 2.5 gives 2500 ms and 0.0015 gives 1 ms.
  if (timeout) opts.timeout = std::chrono::milliseconds(static_cast<long long>(*timeout * 1000.0));
  ProcessResult r;
  std::exception_ptr failure;
  try {
    r = co_await run_shell(command, opts);
  } catch (...) {
    // The exception is kept so it can be inspected after the handler. Cancellation is rethrown so
    // the caller's task stops; any other failure becomes an empty result whose error holds its
    // description.
    failure = std::current_exception();
  }
  if (failure) {
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    r = ProcessResult{};
    r.error = describe(failure);
  }
  // A command that did not run or timed out must never look like a success.
  if ((r.error || r.timed_out) && r.returncode == 0) r.returncode = -1;
  // A time-out gets this message only when no other error text is already set.
  if (r.timed_out && !r.error) r.error = "Command timed out";
  // The notice goes only on a stream that was cut. With a limit of 4096, stdout ends with
  // "\n[output truncated after 4096 bytes]".
  if (opts.output_limit) {
    const std::string cut =
        "\n[output truncated after " + std::to_string(*opts.output_limit) + " bytes]";
    if (r.stdout_truncated) r.stdout_text += cut;
    if (r.stderr_truncated) r.stderr_text += cut;
  }
  Json out = Json::object();
  out["command"] = command;
  out["stdout"] = r.stdout_text;
  out["stderr"] = r.stderr_text;
  out["returncode"] = r.returncode;
  // "error" is JSON null when there is no error, so the record always has all six keys.
  out["error"] = r.error ? Json(*r.error) : Json(nullptr);
  out["timed_out"] = r.timed_out;
  co_return out;
}

std::string canonicalize_command(const std::string& command) {
  // Stripping first means leading and trailing blanks never reach the key.
  const std::string text = py::strip(command);
  // Blanks inside a here-document's body are data, and a substitution nests its own quoting:
  // such lines keep their blanks as written.
  for (const char* nested : {"<<", "$(", "${", "`"})
    if (text.find(nested) != std::string::npos) return text;
  // Example: "ls   -l  'a  b'" becomes "ls -l 'a  b'". A blank run is written as one space, and
  // only when another character follows it.
  std::string out;
  char quote = 0;
  bool blank_run = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only spaces and tabs collapse. Other white space is copied as written.
    if (!quote && (c == ' ' || c == '\t')) {
      blank_run = true;
      continue;
    }
    if (blank_run) out += ' ';
    blank_run = false;
    out += c;
    // Outside single quotes, a backslash and the character after it are copied together, so an
    // escaped blank or quote neither collapses nor toggles quoting. A trailing backslash is copied
    // alone.
    if (c == '\\' && quote != '\'' && i + 1 < text.size()) {
      out += text[++i];  // an escaped character, blank or quote, is part of its word
    } else if (!quote && (c == '\'' || c == '"')) {
      quote = c;
    } else if (quote && c == quote) {
      quote = 0;
    }
  }
  return out;
}

fs::path resolve_abs_path(const std::string& rel) {
  // Rejected before any filesystem call sees the text.
  if (rel.find('\0') != std::string::npos) throw ZembleError("Path contains a NUL byte");
  // Link by link: a lexical "x/.." must not cancel a missing or plain-file "x" and so hide a link
  // after it that leads out of the project.
  const fs::path root = checkpoints_detail::resolve_path(get_project_state().project_root);
  const fs::path given(rel);
  // An absolute path is taken as given, and a relative one is joined to the root. Both the root
  // and the result pass through the same resolver, so is_inside compares paths resolved alike.
  const fs::path resolved = checkpoints_detail::resolve_path(given.is_absolute() ? given : root / given);
  if (!checkpoints_detail::is_inside(resolved, root)) {
    throw ZembleError("Path '" + rel + "' is outside the project root " + root.string());
  }
  return resolved;
}

std::optional<ParsedCommand> parse_command(const std::string& text) {
  // Example: "/edit  a.py   b.py" gives command "/edit" and params ["a.py", "b.py"].
  std::vector<std::string> words = py::split_whitespace(text);
  if (words.empty()) return std::nullopt;
  ParsedCommand pc;
  pc.command = std::move(words.front());
  pc.params.assign(std::make_move_iterator(words.begin() + 1),
                   std::make_move_iterator(words.end()));
  return pc;
}

Json apply_defaults(Json loaded, const Json& defaults) {
  // If either side is not an object, loaded is returned unchanged. An existing key keeps its value
  // even when its type differs from the default's.
  if (!loaded.is_object() || !defaults.is_object()) return loaded;
  // Example: loaded {"a":1,"b":{"x":1}} with defaults {"b":{"x":2,"y":3},"c":4} gives
  // {"a":1,"b":{"x":1,"y":3},"c":4}. Only records that both sides hold are merged recursively.
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    auto found = loaded.find(it.key());
    if (found == loaded.end()) {
      loaded[it.key()] = it.value();
    } else if (found->is_object() && it.value().is_object()) {
      *found = apply_defaults(std::move(*found), it.value());
    }
  }
  return loaded;
}

bool is_initialised() {
  std::error_code ec;
  // The error_code overload turns a failed check into "not initialised" instead of throwing.
  return fs::exists(get_project_state().project_root / env::PROJECT_RC_FILE, ec);
}

double get_dev_rate() {
  const auto& cfg = get_project_state().project_config;
  if (cfg && cfg->is_object()) {
    auto it = cfg->find("dev_rate");
    // A non-number, NaN, infinity, zero or negative rate falls back to the default.
    if (it != cfg->end() && it->is_number()) {
      const double rate = it->get<double>();
      if (std::isfinite(rate) && rate > 0) return rate;
    }
  }
  return env::DEFAULT_DEV_RATE;
}

std::string format_hours_to_h_m(double hours) {
  if (!std::isfinite(hours) || hours < 0) hours = 0;
  // The total is rounded to whole minutes before splitting. 2.08 h is 124.8 min, which rounds to
  // 125, giving "2h 5m". 0.999 h is 59.94 min, which rounds to 60, giving "1h 0m".
  const long long total = std::llround(hours * 60.0);
  const long long h = total / 60, m = total % 60;
  if (h == 0) return std::to_string(m) + "m";
  return std::to_string(h) + "h " + std::to_string(m) + "m";
}

bool is_text_mime(const std::string& mime_type) {
  // Everything from the first ';' is dropped, then the rest is trimmed and lower-cased: "
  // Text/HTML; charset=utf-8" becomes "text/html".
  std::string t = py::strip(mime_type.substr(0, mime_type.find(';')));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  // rfind from position 0 is a prefix test.
  if (t.rfind("text/", 0) == 0) return true;
  static const char* const kTextTypes[] = {"application/json",
                                           "application/ld+json",
                                           "application/xml",
                                           "application/javascript",
                                           "application/x-javascript",
                                           "application/ecmascript",
                                           "application/typescript",
                                           "application/x-sh",
                                           "application/x-shellscript",
                                           "application/x-yaml",
                                           "application/yaml",
                                           "application/toml",
                                           "application/x-toml",
                                           "application/sql",
                                           "application/graphql",
                                           "application/x-httpd-php",
                                           "application/x-perl",
                                           "application/x-python",
                                           "application/x-ruby",
                                           "application/xhtml+xml",
                                           "application/x-tex",
                                           "application/csv",
                                           "image/svg+xml",
                                           "inode/x-empty",
                                           "application/x-empty"};
  // Listed types must match exactly after the normalising above.
  for (const char* k : kTextTypes)
    if (t == k) return true;
  // Structured-text suffixes (application/vnd.api+json, application/atom+xml ...).
  const auto ends_with = [&](std::string_view s) {
    return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
  };
  return ends_with("+json") || ends_with("+xml") || ends_with("+yaml");
}

void save_last_goal(const std::string& text) { save_hidden_file(env::LAST_GOAL_FILE, text); }
void save_last_proposal(const std::string& text) {
  save_hidden_file(env::LAST_PROPOSAL_FILE, text);
}

std::optional<std::string> load_last_goal() {
  const fs::path path = hidden_dir() / env::LAST_GOAL_FILE;
  try {
    // A missing path or a non-regular file means there is no saved goal. Filesystem and read
    // errors are caught below, logged as warnings and also give nullopt.
    if (!fs::is_regular_file(path)) return std::nullopt;
    return read_file(path);
  } catch (const std::exception& e) {
    ulog()->warn("Unable to read {}: {}", path.string(), e.what());
    return std::nullopt;
  }
}

std::string collate_deltas(const Json& deltas) {
  if (!deltas.is_array() || deltas.empty()) return "No files were modified.";
  std::string out;
  for (const auto& d : deltas) {
    // Non-object entries are skipped. A missing path or explanation yields empty text, giving
    // lines like "- src/a.py (deleted): removed".
    if (!d.is_object()) continue;
    const std::string path = d.value("filepath", std::string());
    const std::string why = d.contains("explanation") && d["explanation"].is_string()
                                ? d["explanation"].get<std::string>()
                                : "";
    const bool deleted =
        d.contains("deleted") && d["deleted"].is_boolean() && d["deleted"].get<bool>();
    if (!out.empty()) out += "\n";
    out += "- " + path + (deleted ? " (deleted)" : "") + ": " + why;
  }
  // An array holding only non-objects also reports that nothing was modified.
  return out.empty() ? "No files were modified." : out;
}

std::string print_clarification(const Json& clarification) {
  std::string out;
  if (!clarification.is_array()) return out;
  // A string value is used as is, any other value as its dumped JSON, and a missing key or
  // non-object record as empty text.
  const auto text_of = [](const Json& rec, const char* key) {
    if (!rec.is_object() || !rec.contains(key)) return std::string();
    const Json& v = rec[key];
    return v.is_string() ? v.get<std::string>() : py::dumps(v);
  };
  for (const auto& rec : clarification) {
    // Records are separated by one blank line, with no separator before the first.
    if (!out.empty()) out += "\n\n";
    out += "Q: " + text_of(rec, "question") + "\nA: " + text_of(rec, "answer");
  }
  return out;
}

}  // namespace zemble::utils
