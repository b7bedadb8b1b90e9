#include "zemble/ai/tools/shell_policy.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

// The command line is read twice. split_words gives the plain word list the policy's own rules
// (project commands) are stated in. parse_command_line reads it as `sh -c` will, so that an
// operator glued to a word (`ls;rm x`), a line break or a substitution is never hidden inside a
// word the allow-lists accept. option_refusal knows, for each program the allow-lists admit
// whatever its arguments, the options through which it would write files or start other programs.

namespace zemble::ai::tools::shell_policy {

namespace {

const char* const kSubstitution =
    "BLOCKED: Command substitution, process substitution, here-documents and $'...' quoting "
    "('$(...)', backticks, '<(...)', '<<') are not allowed.";
const char* const kUnparsable =
    "BLOCKED: The command could not be parsed (unclosed quote or trailing backslash).";
const char* const kControl =
    "BLOCKED: Control characters (line breaks, NUL, escape...) are not allowed in a command; "
    "run one command per line, joined with '&&' if needed.";
const char* const kParameter =
    "BLOCKED: Variable and parameter expansions ('$NAME', '${...}', '$1', '$@'...) are not "
    "allowed; put text holding a '$' in single quotes.";
const char* const kZembleFiles =
    "BLOCKED: Commands may not name zemble's user settings file or its logs folder.";

bool is_glob_char(char c) { return c == '*' || c == '?' || c == '[' || c == '{'; }

// Whether a `$` followed by `next` starts an expansion (a name, a digit, a special parameter or a
// brace); any other `$` is an ordinary character to the shell.
bool starts_parameter(char next) {
  return std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '{' ||
         std::string_view("@*#?-$!").find(next) != std::string_view::npos;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  CommandLine run() {
    while (i_ < s_.size() && !out_.refusal) step();
    if (!out_.refusal) {
      end_word();
      end_segment();
    }
    return std::move(out_);
  }

 private:
  void refuse(const char* message) { out_.refusal = message; }

  void add(char c, bool expansion) {
    if (!started_) word_.leading_expansion = expansion;
    started_ = true;
    if (expansion) word_.has_expansion = true;
    word_.text += c;
  }
  void end_word() {
    if (started_) segment_.push_back(std::move(word_));
    word_ = Word{};
    started_ = false;
  }
  void end_segment() {
    if (!segment_.empty()) out_.segments.push_back(std::move(segment_));
    segment_.clear();
  }
  void separator() {
    end_word();
    end_segment();
    out_.has_operators = true;
  }

  void step() {
    char c = s_[i_];
    switch (c) {
      case ' ':
      case '\t':
        end_word();
        ++i_;
        return;
      case '\n':
      case '\r':
      case ';':
      case '&':
      case '|':
      case '(':
      case ')':
        separator();
        ++i_;
        return;
      case '<':
        if (i_ + 1 < s_.size() && (s_[i_ + 1] == '(' || s_[i_ + 1] == '<'))
          return refuse(kSubstitution);
        // An input redirection stays in the segment as a word of its own, so that programs and
        // patterns see it.
        end_word();
        out_.has_operators = true;
        add('<', false);
        end_word();
        ++i_;
        return;
      case '>':
        // Reported by the caller's redirection rule; here it only separates words.
        end_word();
        out_.has_operators = true;
        add('>', false);
        end_word();
        ++i_;
        return;
      case '`':
        return refuse(kSubstitution);
      case '\\':
        if (i_ + 1 >= s_.size()) return refuse(kUnparsable);
        if (s_[i_ + 1] != '\n') add(s_[i_ + 1], false);  // backslash-newline joins lines
        i_ += 2;
        return;
      case '\'': {
        std::size_t close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) return refuse(kUnparsable);
        if (!started_) word_.leading_expansion = false;
        started_ = true;
        word_.text.append(s_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
        return;
      }
      case '"':
        return double_quoted();
      case '$':
        if (i_ + 1 < s_.size() && (s_[i_ + 1] == '(' || s_[i_ + 1] == '\'' || s_[i_ + 1] == '"'))
          return refuse(kSubstitution);
        if (i_ + 1 < s_.size() && starts_parameter(s_[i_ + 1])) word_.has_parameter = true;
        add('$', true);
        ++i_;
        return;
      default:
        add(c, is_glob_char(c));
        ++i_;
        return;
    }
  }

  void double_quoted() {
    if (!started_) word_.leading_expansion = false;
    started_ = true;
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '"') {
        ++i_;
        return;
      }
      if (c == '`') return refuse(kSubstitution);
      if (c == '$') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '(') return refuse(kSubstitution);
        if (i_ + 1 < s_.size() && starts_parameter(s_[i_ + 1])) word_.has_parameter = true;
        add('$', true);
        ++i_;
        continue;
      }
      if (c == '\\' && i_ + 1 < s_.size()) {
        char n = s_[i_ + 1];
        if (n == '"' || n == '\\' || n == '$' || n == '`') {
          add(n, false);
        } else if (n != '\n') {
          add('\\', false);
          add(n, false);
        }
        i_ += 2;
        continue;
      }
      add(c, false);
      ++i_;
    }
    refuse(kUnparsable);
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Word word_;
  bool started_ = false;
  Segment segment_;
  CommandLine out_;
};

// ---- paths --------------------------------------------------------------------------------------

std::vector<std::string> path_components(const std::string& word) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t end = word.find_first_of("/=", start);
    if (end == std::string::npos) end = word.size();
    parts.push_back(word.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A path that stays inside the folder it is read from: not absolute, not from a home folder, no
// `..` step (an option's `=value` counts as a path of its own).
bool is_project_relative(const std::string& word) {
  if (word.empty() || word[0] == '/' || word.find('~') != std::string::npos ||
      word.find("=/") != std::string::npos)
    return false;
  for (const auto& part : path_components(word))
    if (part == "..") return false;
  return true;
}

// Whether path component `part` (a shell pattern when it holds a wildcard) can be `name`.
bool can_be(const std::string& part, const char* name) {
  if (part.find_first_of("*?[") == std::string::npos) return part == name;
  return ::fnmatch(part.c_str(), name, FNM_PERIOD) == 0;
}

// Whether `word` names the user settings file (~/.zemble.json) or the logs folder
// (~/.zemble/logs), directly or through a wildcard. `.zemble` alone is the project's own folder
// when the word stays inside the project.
bool names_zemble_files(const std::string& word, bool changes_directory) {
  if (word.find('.') == std::string::npos) return false;
  const std::vector<std::string> parts = path_components(word);
  const bool in_project = !changes_directory && is_project_relative(word);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (can_be(parts[i], ".zemble.json")) return true;
    if (can_be(parts[i], ".zemble") &&
        (!in_project || (i + 1 < parts.size() && can_be(parts[i + 1], "logs"))))
      return true;
  }
  return false;
}

// ---- option rules -------------------------------------------------------------------------------

std::string refuse_word(const std::string& word, const std::string& program) {
  return "BLOCKED: The option or argument '" + word + "' is not allowed for the '" + program +
         "' command.";
}

bool is_short_cluster(const std::string& w) { return w.size() >= 2 && w[0] == '-' && w[1] != '-'; }

// The name of a long option ("--name" or "--name=value"), or empty.
std::string long_name(const std::string& w) {
  if (w.size() < 3 || w.compare(0, 2, "--") != 0) return {};
  return w.substr(2, w.find('=') == std::string::npos ? std::string::npos : w.find('=') - 2);
}

// True when `w` spells one of `names`, or an abbreviation that option parsers accept for it.
bool long_option_in(const std::string& w, std::initializer_list<const char*> names,
                    std::initializer_list<const char*> exact_safe = {}) {
  std::string n = long_name(w);
  if (n.empty()) return false;
  for (const char* safe : exact_safe)
    if (n == safe) return false;
  for (const char* d : names) {
    std::string_view dv(d);
    if (dv.size() >= n.size() && dv.compare(0, n.size(), n) == 0) return true;
  }
  return false;
}

// True when a short-option cluster holds one of `letters` before any letter of `takes_value`
// (whose value is the rest of the word).
bool cluster_has(const std::string& w, std::string_view letters,
                 std::string_view takes_value = {}) {
  if (!is_short_cluster(w)) return false;
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (letters.find(w[i]) != std::string_view::npos) return true;
    if (takes_value.find(w[i]) != std::string_view::npos) return false;
  }
  return false;
}

std::optional<std::string> find_rules(const std::vector<std::string>& args) {
  for (const auto& w : args)
    if (w == "-delete" || w == "-ok" || w == "-okdir" || w == "-fprint" || w == "-fprint0" ||
        w == "-fprintf" || w == "-fls")
      return "BLOCKED: The '-delete', '-ok', '-okdir', '-fprint', '-fprint0', '-fprintf' and "
             "'-fls' "
             "options are not allowed for the 'find' command.";
  return std::nullopt;
}

// Reads a sed script; false when it holds a command that writes files or runs programs, or when it
// cannot be read.
bool sed_script_is_safe(std::string_view s) {
  std::size_t i = 0;
  auto skip_blank = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ';' || s[i] == '\n')) ++i;
  };
  auto skip_delimited = [&](char d) -> bool {  // past the next unescaped d
    while (i < s.size()) {
      if (s[i] == '\\') {
        i += 2;
        continue;
      }
      if (s[i] == '\n') return false;
      if (s[i++] == d) return true;
    }
    return false;
  };
  auto address = [&]() -> bool {
    if (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '$')) {
      while (i < s.size() &&
             (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '$' || s[i] == '~'))
        ++i;
    } else if (i < s.size() && s[i] == '/') {
      ++i;
      if (!skip_delimited('/')) return false;
    } else if (i + 1 < s.size() && s[i] == '\\') {
      char d = s[i + 1];
      i += 2;
      if (!skip_delimited(d)) return false;
    } else {
      return true;
    }
    while (i < s.size() && (s[i] == 'I' || s[i] == 'M')) ++i;
    return true;
  };
  auto to_end_of_command = [&] {
    while (i < s.size() && s[i] != '\n' && s[i] != ';' && s[i] != '}') ++i;
  };
  while (true) {
    skip_blank();
    if (i >= s.size()) return true;
    if (!address()) return false;
    if (i < s.size() && s[i] == ',') {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '~')) ++i;
      if (!address()) return false;
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '!')) ++i;
    if (i >= s.size()) return false;
    char cmd = s[i++];
    switch (cmd) {
      case '{':
      case '}':
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F':
        break;
      case 'q':
      case 'Q':
      case 'l':
      case 'L':
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == ' ')) ++i;
        break;
      case 'b':
      case 't':
      case 'T':
      case ':':
        to_end_of_command();
        break;
      case 'a':
      case 'i':
      case 'c':
      case 'r':
      case 'R':  // text or a file read: up to the line end
        while (i < s.size() && s[i] != '\n') ++i;
        break;
      case '#':
        while (i < s.size() && s[i] != '\n') ++i;
        break;
      case 's':
      case 'y': {
        if (i >= s.size() || s[i] == '\n' || s[i] == '\\') return false;
        char d = s[i++];
        if (!skip_delimited(d) || !skip_delimited(d)) return false;
        if (cmd == 's') {
          while (i < s.size() && s[i] != '\n' && s[i] != ';' && s[i] != '}' && s[i] != ' ') {
            if (s[i] == 'w' || s[i] == 'W' || s[i] == 'e') return false;
            ++i;
          }
        }
        break;
      }
      default:  // w, W, e and anything unknown
        return false;
    }
  }
}

std::optional<std::string> sed_rules(const std::vector<std::string>& args) {
  const std::string kMessage =
      "BLOCKED: The 'w', 'W' and 'e' commands, the 'w' and 'e' flags and script files are not "
      "allowed "
      "for the 'sed' command.";
  std::vector<std::string> scripts;
  bool script_given = false;
  bool options_done = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k];
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.size() >= 2 && w[0] == '-') {
      if (w[1] == '-') {
        if (long_option_in(w, {"in-place"})) return refuse_word(w, "sed");
        if (long_option_in(w, {"file"})) return kMessage;
        if (long_option_in(w, {"expression"})) {
          script_given = true;
          auto eq = w.find('=');
          if (eq != std::string::npos)
            scripts.push_back(w.substr(eq + 1));
          else if (k + 1 < args.size())
            scripts.push_back(args[++k]);
        }
        continue;
      }
      for (std::size_t j = 1; j < w.size(); ++j) {
        char c = w[j];
        if (c == 'i') return refuse_word(w, "sed");
        if (c == 'f') return kMessage;
        if (c == 'e' || c == 'l') {
          std::string value = w.substr(j + 1);
          if (value.empty() && k + 1 < args.size()) value = args[++k];
          if (c == 'e') {
            script_given = true;
            scripts.push_back(value);
          }
          break;
        }
      }
      continue;
    }
    if (!script_given) {
      scripts.push_back(w);
      script_given = true;
    }
  }
  for (const auto& s : scripts)
    if (!sed_script_is_safe(s)) return kMessage;
  return std::nullopt;
}

std::optional<std::string> git_rules(const std::vector<std::string>& args) {
  std::size_t k = 0;
  while (k < args.size()) {  // global options the allow-list admits
    const std::string& w = args[k];
    if (w == "-C") {
      // Only a folder inside the project: git reads the configuration of the repository it finds.
      if (k + 1 < args.size() && !is_project_relative(args[k + 1]))
        return refuse_word(args[k + 1], "git -C");
      k += 2;
    } else if (w == "--no-pager" || w == "--paginate" || w == "--verbose" || w == "--progress" ||
               w == "-p" || w == "-v" || w == "-q") {
      ++k;
    } else if (long_option_in(w, {"git-dir", "work-tree"})) {
      // Would point git at a repository, and so a configuration, of the model's making.
      return refuse_word(w, "git");
    } else {
      break;
    }
  }
  static const std::vector<std::string> kReadOnly = {
      "status",   "log",           "show",       "diff",      "branch",   "tag",     "remote",
      "describe", "reflog",        "rev-parse",  "rev-list",  "cat-file", "ls-tree", "grep",
      "blame",    "check-ignore",  "shortlog",   "ls-remote", "fetch",    "help",    "version",
      "fsck",     "verify-commit", "verify-tag", "config"};
  if (k >= args.size()) return "BLOCKED: Command `git` is not authorised.";
  const std::string sub = args[k];
  if (std::find(kReadOnly.begin(), kReadOnly.end(), sub) == kReadOnly.end())
    return refuse_word(sub, "git");
  std::vector<std::string> rest(args.begin() + static_cast<long>(k) + 1, args.end());
  const bool takes_url = sub == "ls-remote" || sub == "fetch" || sub == "remote";
  for (const auto& w : rest) {
    // A `<transport>::` address runs a helper program (`ext::` any command).
    if ((takes_url && w.find("::") != std::string::npos) || w.rfind("ext::", 0) == 0)
      return refuse_word(w, "git " + sub);
    if (w == "--") break;
    if (long_option_in(w,
                       {"output", "ext-diff", "textconv", "filters", "upload-pack", "exec",
                        "open-files-in-pager"},
                       {"text"}))
      return refuse_word(w, "git " + sub);
    if (sub == "grep" && cluster_has(w, "O", "efABCm")) return refuse_word(w, "git grep");
    if ((sub == "ls-remote" || sub == "fetch") && cluster_has(w, "u"))
      return refuse_word(w, "git " + sub);
    if (sub == "fsck" && long_option_in(w, {"lost-found"})) return refuse_word(w, "git fsck");
    if (sub == "help" && (w == "-w" || long_option_in(w, {"web"})))
      return refuse_word(w, "git help");
    if (sub == "config" &&
        (w == "-e" || long_option_in(w, {"add", "unset", "unset-all", "replace-all",
                                         "rename-section", "remove-section", "edit"})))
      return refuse_word(w, "git config");
  }
  if (sub == "config") {
    // Reading only: an explicit read action, or at most one name (two positionals set a value).
    bool reads = false;
    std::vector<std::string> positionals;
    for (std::size_t j = 0; j < rest.size(); ++j) {
      const std::string& w = rest[j];
      if (w == "-l" || long_option_in(w, {"list", "get", "get-all", "get-regexp", "get-urlmatch",
                                          "get-color", "get-colorbool"}))
        reads = true;
      else if (w == "-f" || (w.find('=') == std::string::npos &&
                             long_option_in(w, {"file", "blob", "type", "default"})))
        ++j;  // its value is the next word
      else if (w.empty() || w[0] != '-')
        positionals.push_back(w);
    }
    if (!reads && positionals.size() > 1) return refuse_word(positionals[1], "git config");
  }
  auto first_positional = [&]() -> std::string {
    for (const auto& w : rest)
      if (w.empty() || w[0] != '-') return w;
    return {};
  };
  if (sub == "remote") {
    static const std::vector<std::string> kWrites = {
        "add", "rename", "remove", "rm", "set-head", "set-branches", "set-url", "prune", "update"};
    std::string verb = first_positional();
    if (std::find(kWrites.begin(), kWrites.end(), verb) != kWrites.end())
      return refuse_word(verb, "git remote");
  }
  if (sub == "reflog") {
    std::string verb = first_positional();
    if (verb == "expire" || verb == "delete" || verb == "drop")
      return refuse_word(verb, "git reflog");
  }
  if (sub == "branch" || sub == "tag") {
    const bool branch = sub == "branch";
    const std::string_view bad_letters = branch ? "dDmMcCfut" : "asufdmFe";
    const std::string_view list_letters = branch ? "l" : "lv";
    bool listing = false;
    std::vector<std::string> positionals;
    for (std::size_t j = 0; j < rest.size(); ++j) {
      const std::string& w = rest[j];
      if (is_short_cluster(w)) {
        if (cluster_has(w, bad_letters)) return refuse_word(w, "git " + sub);
        if (cluster_has(w, list_letters)) listing = true;
        continue;
      }
      std::string n = long_name(w);
      if (!n.empty()) {
        if (branch
                ? long_option_in(w, {"delete", "move", "copy", "force", "set-upstream-to",
                                     "set-upstream", "unset-upstream", "edit-description", "track",
                                     "no-track", "create-reflog", "recurse-submodules"})
                : long_option_in(w, {"annotate", "sign", "local-user", "force", "delete", "message",
                                     "file", "edit", "create-reflog", "cleanup", "no-sign"}))
          return refuse_word(w, "git " + sub);
        if (long_option_in(w, {"list"}) || (!branch && long_option_in(w, {"verify"})))
          listing = true;
        static const char* const kValued[] = {"contains",  "no-contains", "merged", "no-merged",
                                              "points-at", "sort",        "format"};
        if (w.find('=') == std::string::npos)
          for (const char* v : kValued)
            if (n == v) ++j;  // its value is the next word
        continue;
      }
      positionals.push_back(w);
    }
    if (!positionals.empty() && !listing) return refuse_word(positionals.front(), "git " + sub);
  }
  return std::nullopt;
}

std::optional<std::string> env_rules(const std::vector<std::string>& args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k];
    if (w == "-0" || w == "-i" || w == "-" || w == "--null" || w == "--ignore-environment")
      continue;
    if (w == "-u" || w == "--unset") {
      ++k;
      continue;
    }
    if ((w.rfind("-u", 0) == 0 && w.size() > 2) || w.rfind("--unset=", 0) == 0) continue;
    if (!w.empty() && w[0] != '-' && w[0] != '=' && w.find('=') != std::string::npos) continue;
    return refuse_word(w, "env");
  }
  return std::nullopt;
}

std::optional<std::string> uniq_rules(const std::vector<std::string>& args) {
  int operands = 0;
  bool options_done = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k];
    if (!options_done && w == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && w.size() >= 2 && w[0] == '-') {
      if (w == "-f" || w == "-s" || w == "-w" ||
          (w.find('=') == std::string::npos &&
           long_option_in(w, {"skip-fields", "skip-chars", "check-chars"})))
        ++k;
      continue;
    }
    if (++operands > 1) return refuse_word(w, "uniq");
  }
  return std::nullopt;
}

// `date` prints; with -s/--set, or with a bare date operand (or a Windows date), it sets the clock.
std::optional<std::string> date_rules(const std::vector<std::string>& args,
                                      const std::string& program) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& w = args[k];
    if (cluster_has(w, "s", "dfrI") || long_option_in(w, {"set"})) return refuse_word(w, program);
    if (w == "-d" || w == "-r" || w == "-f" ||
        (w.find('=') == std::string::npos && long_option_in(w, {"date", "reference", "file"}))) {
      ++k;  // its value is the next word
      continue;
    }
    if (!w.empty() && w[0] != '-' && w[0] != '+' && w != "/t" && w != "/T")
      return refuse_word(w, program);
  }
  return std::nullopt;
}

std::string expansion_refusal(const std::string& program) {
  return "BLOCKED: Arguments of `" + program +
         "` may not begin with a wildcard or a variable ('*', '?', '[', '{', '$'), nor be options "
         "holding one; quote them.";
}

// The rules of the programs whose own options write files or start programs.
std::optional<std::string> program_rules(const std::string& base, const std::string& program,
                                         const std::vector<std::string>& args) {
  if (base == "find") return find_rules(args);
  if (base == "sed") return sed_rules(args);
  if (base == "git") return git_rules(args);
  if (base == "env") return env_rules(args);
  if (base == "uniq") return uniq_rules(args);
  if (base == "date") return date_rules(args, program);
  if (base == "time") {
    if (args.empty() || (args.size() == 1 && (args[0] == "/t" || args[0] == "/T")))
      return std::nullopt;
    return refuse_word(args[0], program);
  }
  for (const auto& w : args) {
    // sort: -o writes its output, -T its temporary files, a compressor is a program it runs.
    if (base == "sort" &&
        (cluster_has(w, "oT", "kSt") ||
         long_option_in(w, {"output", "compress-program", "temporary-directory"})))
      return refuse_word(w, program);
    // tree: -o writes its output, -R (with -H) writes a page into every folder.
    if (base == "tree" && (cluster_has(w, "oR") || long_option_in(w, {"output"})))
      return refuse_word(w, program);
    // less: a log file is written; lesskey files can set the input preprocessor; `+` commands
    // and its `!` command run programs.
    if (base == "less" && (cluster_has(w, "oOk") || (!w.empty() && w[0] == '+') ||
                           long_option_in(w, {"log-file", "LOG-FILE", "lesskey-file", "lesskey-src",
                                              "lesskey-content"})))
      return refuse_word(w, program);
    // more: a `+` word other than a line number or a search is a command.
    if (base == "more" && w.size() > 1 && w[0] == '+' && w[1] != '/' &&
        !std::all_of(w.begin() + 1, w.end(), [](unsigned char c) { return std::isdigit(c); }))
      return refuse_word(w, program);
    // rg: a preprocessor, a hostname program and decompressors are programs it runs.
    if (base == "rg" && (long_option_in(w, {"pre", "hostname-bin", "search-zip"}, {"pretty"}) ||
                         cluster_has(w, "z", "ABCdEefgjMmrTt")))
      return refuse_word(w, program);
    // file: -C compiles a magic file into the folder; -m loads one of the model's making; -z and
    // -Z start decompressors found on the search path.
    if (base == "file" &&
        (cluster_has(w, "CmzZ", "efFP") ||
         long_option_in(w, {"compile", "magic-file", "uncompress", "uncompress-noreport"})))
      return refuse_word(w, program);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_word) words.push_back(std::move(cur));
      cur.clear();
      in_word = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      cur += s[i + 1];
      in_word = true;
      i += 2;
    } else if (c == '\'') {
      std::size_t close = s.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      cur.append(s.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        if (s[i] == '\\' && i + 1 < s.size()) {
          if (s[i + 1] == '"' || s[i + 1] == '\\')
            cur += s[i + 1];
          else
            cur.append(s.substr(i, 2));
          i += 2;
          continue;
        }
        cur += s[i++];
      }
      if (!closed) return std::nullopt;
    } else {
      cur += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(cur));
  return words;
}

CommandLine parse_command_line(std::string_view text) { return Lexer(text).run(); }

std::string program_part(std::string_view p) {
  std::size_t i = 0;
  for (std::string_view lead : {"^", "\\s*", "\\b"})
    if (p.substr(i, lead.size()) == lead) i += lead.size();
  const std::size_t start = i;
  int depth = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (depth == 0 && i + 1 < p.size() && (p[i + 1] == 'b' || p[i + 1] == 's')) break;
      i += 2;
    } else if (c == '[') {  // a character class, up to its unescaped `]`
      for (++i; i < p.size() && p[i] != ']'; ++i)
        if (p[i] == '\\') ++i;
      ++i;
    } else if (c == '(') {
      if (depth == 0 && p.substr(i, 5) == "(?:\\s") break;
      ++depth;
      ++i;
    } else if (c == ')') {
      --depth;
      ++i;
    } else if (depth == 0 && (c == '$' || c == '.')) {
      break;  // the end, or `.*` up to a later word
    } else {
      ++i;
    }
  }
  return std::string(p.substr(start, i - start));
}

std::optional<std::string> control_character_refusal(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\t') || c == 0x7F || c1) return std::string(kControl);
  }
  return std::nullopt;
}

std::optional<std::string> option_refusal(const Segment& segment, bool changes_directory) {
  if (segment.empty()) return std::nullopt;
  const std::string& program = segment.front().text;
  if (program == "$PSVersionTable" && segment.size() == 1) return std::nullopt;
  if (segment.front().has_expansion)
    return "BLOCKED: The command name may not contain a variable or a wildcard.";
  for (const auto& w : segment) {
    if (w.has_parameter) return std::string(kParameter);
    if (names_zemble_files(w.text, changes_directory)) return std::string(kZembleFiles);
  }
  std::string base = program;
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".exe") == 0)
    base.resize(base.size() - 4);

  std::vector<std::string> args;
  for (std::size_t k = 1; k < segment.size(); ++k) args.push_back(segment[k].text);

  if (auto refusal = program_rules(base, program, args)) return refusal;
  static const std::vector<std::string> kOptionSensitive = {"find", "sed",  "sort", "git",  "env",
                                                            "time", "tree", "less", "more", "rg",
                                                            "uniq", "file", "date"};
  if (std::find(kOptionSensitive.begin(), kOptionSensitive.end(), base) != kOptionSensitive.end()) {
    for (std::size_t k = 1; k < segment.size(); ++k)
      if (segment[k].leading_expansion ||
          (segment[k].has_expansion && segment[k].text.rfind('-', 0) == 0))
        return expansion_refusal(program);
  }
  return std::nullopt;
}

}  // namespace zemble::ai::tools::shell_policy
