// The shell command policy: the allowed and refused commands the model may run on its own.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zemble/ai/tools/shell_policy.hpp"
#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/ai/tools/tool_support.hpp"

namespace {

using zemble::ai::tools::is_command_blocked;
using zemble::ai::tools::Json;

// Redirection is found even inside quotes: "grep '->' f.txt" is refused.
const std::string kRedirect =
    "BLOCKED: Output redirection operators ('>', '>>', '1>', '1>>', '2>', '2>>', '&>', '&>>') are "
    "not "
    "allowed.";
const std::string kFind =
    "BLOCKED: The '-exec' and '-execdir' options are not allowed for the 'find' command.";
const std::string kSed =
    "BLOCKED: The '-i' (in-place) option is not allowed for the 'sed' command.";
std::string expansion(const std::string& p) {
  return "BLOCKED: Arguments of `" + p +
         "` may not begin with a wildcard or a variable ('*', '?', '[', '{', '$'), nor be options "
         "holding one; quote them.";
}
// U+0085 and vertical tab count too, while tab and other UTF-8 text pass.
const std::string kControl =
    "BLOCKED: Control characters (line breaks, NUL, escape...) are not allowed in a command; run "
    "one command per line, joined with '&&' if needed.";
// Single quotes or a backslash keep '$' literal, and a '$' that starts no expansion, as in "a$",
// passes.
const std::string kParameter =
    "BLOCKED: Variable and parameter expansions ('$NAME', '${...}', '$1', '$@'...) are not "
    "allowed; put text holding a '$' in single quotes.";
const std::string kZembleFiles =
    "BLOCKED: Commands may not name zemble's user settings file or its logs folder.";
// The program part may be a git subcommand or option, such as "git diff" or "git -C", naming where
// the word was refused.
std::string word(const std::string& w, const std::string& p) {
  return "BLOCKED: The option or argument '" + w + "' is not allowed for the '" + p +
         "' command.";
}
// A program name not on the allowed list, or a configured command given with something it does not
// admit.
std::string not_authorised(const std::string& p) {
  return "BLOCKED: Command `" + p + "` is not authorised.";
}

// Each Case pairs one command with the expected verdict.
struct Case {
  const char* command;
  std::optional<std::string> message;  // nullopt: allowed
};

// check compares both the flag and the message. A null config means no project commands are added
// to the allowed set.
void check(const Case& c, const Json& config = nullptr) {
  SCOPED_TRACE(c.command);
  auto [blocked, message] = is_command_blocked(std::string(c.command), config);
  EXPECT_EQ(blocked, c.message.has_value());
  EXPECT_EQ(message, c.message);
}

TEST(ShellPolicy, ExamplesOfTheRuleSet) {
  // A blank line and a lone "&&" pass. Every part of a chain or pipe is judged, and the first
  // refused program is named. Name matching is exact per pattern: "Ls" and "/bin/ls" fail while
  // "PYTEST" passes. Some patterns also fix the options, so "cargo check --all" and "py_compile
  // -q" are refused.
  const Case cases[] = {
      {"   ", std::nullopt},
      {"&&", std::nullopt},
      {"ls -la | grep foo", std::nullopt},
      {"ls && rm x", not_authorised("rm")},
      {"echo hi | rm x", not_authorised("rm")},
      {"pytest 2>&1", kRedirect},
      {"cat x > y", kRedirect},
      {"grep '->' f.txt", kRedirect},
      {"find . -name x.txt -exec rm {} ';'", kFind},
      {"find . -name x.txt -execdir cat {} +", kFind},
      {"find . -name x.txt -print", std::nullopt},
      {"sed -i 's/a/b/' f", kSed},
      {"sed -i.bak 's/a/b/' f", kSed},
      {"sed -ie 's/a/b/' f", kSed},
      {"sed --in-place 's/a/b/' f", kSed},
      {"sed --in-place=.bak 's/a/b/' f", kSed},
      {"sed -n p f", std::nullopt},
      {"git -C repo status", std::nullopt},
      {"git --no-pager -C sub diff --stat", std::nullopt},
      {"git log --oneline -5", std::nullopt},
      {"git config --list", std::nullopt},
      {"git -c core.pager=less log", not_authorised("git")},
      {"git push", not_authorised("git")},
      {"git config user.name x", not_authorised("git")},
      {"git.exe status", not_authorised("git.exe")},
      {"Ls", not_authorised("Ls")},
      {"PYTEST -q", std::nullopt},
      {"r cmd check .", std::nullopt},
      {"/bin/ls", not_authorised("/bin/ls")},
      {"python -m py_compile a.py b.py", std::nullopt},
      {"python3.12 -m pytest -k foo", std::nullopt},
      {"npm run test", std::nullopt},
      {"tsc --noEmit", std::nullopt},
      {"dart analyze", std::nullopt},
      {"python -m py_compile -q a.py", not_authorised("python")},
      {"cargo check", std::nullopt},
      {"cargo check --all", not_authorised("cargo")},
      {"echo 'a && b'", std::nullopt},
      {"echo '&&'", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(ShellPolicy, ProjectCommandsFromTheConfiguration) {
  // Only the check command is taken: an empty fix is ignored, and "enabled": false does not stop
  // the check command from being allowed.
  const Json lint = {{"linting",
                      {{"check", "make check"},
                       {
                           "fix",
                           "",
                       },
                       {"enabled", false}}}};
  check({"make check", std::nullopt}, lint);
  // Matching is on the exact text, so a doubled space no longer matches "make check".
  check({"make  check", not_authorised("make")}, lint);
  check({"make check extra", not_authorised("make")}, lint);
  // The redirect rule is applied before the configured command is matched, so configuring a
  // redirect does not allow it.
  check({"make check > out.txt", kRedirect},
        Json{{"linting", {{"check", "make check > out.txt"}}}});

  const Json build = {{"building", {{"command", "./build.sh"}}}};
  check({"./build.sh", std::nullopt}, build);
  // The build command admits no arguments.
  check({"./build.sh --release", not_authorised("./build.sh")}, build);

  // The configured test command is trimmed of its surrounding spaces before matching.
  const Json test = {{"testing", {{"command", " ./run_tests "}}}};
  check({"./run_tests --fast", std::nullopt}, test);
  // "./run_testsX" passes, so the configured test command is matched as a prefix of the program
  // word.
  check({"./run_testsX", std::nullopt}, test);
  // The test command admits arguments, never a second command.
  check({"./run_tests; rm -rf x", not_authorised("./run_tests")}, test);
  check({"./run_tests --fast && rm -rf x", not_authorised("./run_tests")}, test);
  // The line break is refused by the control-character rule before the configured command is
  // considered.
  check({"./run_tests\nrm -rf x", kControl}, test);
  // A pipe needs no spaces to end the test command, so "|sh" is not an argument.
  check({"./run_tests|sh", not_authorised("./run_tests")}, test);
  // A configured command that is itself a command list passes only exactly as configured.
  const Json chained = {{"testing", {{"command", "npm run build && npm test"}}}};
  check({"npm run build && npm test", std::nullopt}, chained);
  // A configured command list passes only whole: anything appended makes the line unmatched.
  check({"npm run build && npm test && rm -rf x", not_authorised("npm")}, chained);
}

TEST(ShellPolicy, ConfigurationOfTheWrongShapeIsAnError) {
  // A config that is not an object, a section that is not an object, or a command that is not a
  // string each throws std::invalid_argument.
  EXPECT_THROW(is_command_blocked(std::string("ls"), Json::array({1})), std::invalid_argument);
  EXPECT_THROW(is_command_blocked(std::string("ls"), Json{{"testing", "pytest"}}),
               std::invalid_argument);
  EXPECT_THROW(is_command_blocked(std::string("ls"), Json{{"testing", {{"command", 5}}}}),
               std::invalid_argument);
  // No command at all is not blocked.
  EXPECT_FALSE(is_command_blocked(std::nullopt, Json::object()).first);
}

TEST(ShellPolicy, SeparatorsAndSubstitutionsAnywhereInTheLineAreSeen) {
  const std::string subst =
      "BLOCKED: Command substitution, process substitution, here-documents and $'...' quoting "
      "('$(...)', backticks, '<(...)', '<<') are not allowed.";
  const std::string unparsable =
      "BLOCKED: The command could not be parsed (unclosed quote or trailing backslash).";
  // Separators split commands without surrounding spaces, and "(…)" subshells are judged by what
  // they run. Substitutions are found inside double quotes. A variable as the command name is
  // refused only when more words follow it.
  const Case cases[] = {
      {"ls;rm x", not_authorised("rm")},
      {"cat a|sh", not_authorised("sh")},
      {"ls&rm x", not_authorised("rm")},
      {"ls&&rm x", not_authorised("rm")},
      {"ls||rm x", not_authorised("rm")},
      {"(rm x)", not_authorised("rm")},
      {"ls $(rm x)", subst},
      {"ls \"$(rm x)\"", subst},
      {"ls `rm x`", subst},
      {"echo \"`rm x`\"", subst},
      {"cat <(rm x)", subst},
      {"cat <<EOF", subst},
      {"find . $'-delete'", subst},
      {"ls 'unclosed", unparsable},
      {"ls \"unclosed", unparsable},
      {"ls \\", unparsable},
      {"$PSVersionTable rm -rf x",
       "BLOCKED: The command name may not contain a variable or a wildcard."},
      {"pytest -q tests/ && echo done", std::nullopt},
      {"cat src/a.py | grep -n def | head -5", std::nullopt},
      {"grep 'a;b' f.txt", std::nullopt},
      {"ls \\;rm", std::nullopt},  // an escaped separator is an ordinary character
      {"$PSVersionTable", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(ShellPolicy, OptionsThatWriteOrRunProgramsAreRefused) {
  const std::string find_writes =
      "BLOCKED: The '-delete', '-ok', '-okdir', '-fprint', '-fprint0', '-fprintf' and '-fls' "
      "options are "
      "not allowed for the 'find' command.";
  const std::string sed_script =
      "BLOCKED: The 'w', 'W' and 'e' commands, the 'w' and 'e' flags and script files are not "
      "allowed for "
      "the 'sed' command.";
  // env and time are allowed alone or with their own options, but any program word after them is
  // refused. Quote removal happens before checking, so "'-exec'" and "-ex''ec" are both caught.
  // For sed, "-ni" is refused as a bundled -i and "--in-pl" as an abbreviation of --in-place.
  // sort's -o is found bundled in "-rout.txt" and abbreviated as "--out=".
  const Case cases[] = {
      {"env", std::nullopt},
      {"env -u HOME", std::nullopt},
      {"env rm -rf x", word("rm", "env")},
      {"env FOO=1 sh -c id", word("sh", "env")},
      {"env -S 'rm x'", word("-S", "env")},
      {"time", std::nullopt},
      {"time rm -rf x", word("rm", "time")},
      {"find . -delete", find_writes},
      {"find . -name x -ok rm {} ;", find_writes},
      {"find . -fprint out.txt", find_writes},
      {"find . '-exec' rm {} +", kFind},
      {"find . -ex''ec rm {} +", kFind},
      {"find . -name *.py",
       expansion("find")},
      {"find . -name '*.py'", std::nullopt},
      {"sed -n 's/a/b/w out.txt' f", sed_script},
      {"sed 's/a/b/e' f", sed_script},
      {"sed -n '1w out.txt' f", sed_script},
      {"sed -e p -e 'e id' f", sed_script},
      {"sed '1e id' f", sed_script},
      {"sed -f script.sed f", sed_script},
      {"sed -ni p f", word("-ni", "sed")},
      {"sed --in-pl p f", word("--in-pl", "sed")},
      {"sed -n '/x/p;s/a/b/g;$d' f", std::nullopt},
      {"sed -E 's|a|b|2' f", std::nullopt},
      {"sort -o out.txt in.txt", word("-o", "sort")},
      {"sort -rout.txt in.txt", word("-rout.txt", "sort")},
      {"sort --output=out.txt in.txt", word("--output=out.txt", "sort")},
      {"sort --out=x in.txt", word("--out=x", "sort")},
      {"sort --compress-program=sh in.txt", word("--compress-program=sh", "sort")},
      {"sort -t o -k 2 in.txt", std::nullopt},
      {"uniq a.txt b.txt", word("b.txt", "uniq")},
      {"uniq -c a.txt", std::nullopt},
      {"tree -o out.txt", word("-o", "tree")},
      {"less -o log.txt f", word("-o", "less")},
      {"less '+!rm x' f", word("+!rm x", "less")},
      {"rg --pre ./x.sh foo", word("--pre", "rg")},
      {"rg --pretty foo", std::nullopt},
      {"date -s 2020-01-01", word("-s", "date")},
      {"date +%Y", std::nullopt},
      {"date -d '2 days ago' +%F", std::nullopt},
      {"date 010112002030", word("010112002030", "date")},
      {"file -C -m magic", word("-C", "file")},
      {"git diff --output=x.txt", word("--output=x.txt", "git diff")},
      {"git log --outp=x.txt", word("--outp=x.txt", "git log")},
      {"git diff --ext-diff", word("--ext-diff", "git diff")},
      {"git show --textconv HEAD:a", word("--textconv", "git show")},
      {"git cat-file --filters HEAD:a", word("--filters", "git cat-file")},
      {"git grep -O vim foo", word("-O", "git grep")},
      {"git grep --open-files-in-pager=sh foo", word("--open-files-in-pager=sh", "git grep")},
      {"git ls-remote --upload-pack=sh origin", word("--upload-pack=sh", "git ls-remote")},
      {"git fetch --dry-run --upload-pack=sh", word("--upload-pack=sh", "git fetch")},
      {"git branch -D main", word("-D", "git branch")},
      {"git branch newbranch", word("newbranch", "git branch")},
      {"git tag v1.0", word("v1.0", "git tag")},
      {"git tag -d v1.0", word("-d", "git tag")},
      {"git remote add evil url", word("add", "git remote")},
      {"git remote set-url origin x", word("set-url", "git remote")},
      {"git reflog expire --all", word("expire", "git reflog")},
      {"git fsck --lost-found", word("--lost-found", "git fsck")},
      {"git help --web log", word("--web", "git help")},
      {"git -C 'x status' push", word("push", "git")},
      {"git status-x", word("status-x", "git")},
      {"git branch -a", std::nullopt},
      {"git branch --list 'feat*'", std::nullopt},
      {"git branch --contains HEAD", std::nullopt},
      {"git tag -l", std::nullopt},
      {"git remote -v", std::nullopt},
      {"git remote show origin", std::nullopt},
      {"git diff --text --stat", std::nullopt},
      {"git diff *",
       expansion("git")},
      {"sort --out* in.txt", expansion("sort")},
      {"ls *.py", std::nullopt},
      {"cat src/*", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}


// The shell expands `$` inside words, quoted in double quotes or not: the words it runs are not
// the words judged (`x${IFS}-delete` becomes two arguments).
TEST(ShellPolicy, ParameterExpansionsAnywhereAreRefused) {
  // The configured test command is used to show that its own arguments are judged too.
  const Json test = {{"testing", {{"command", "./run_tests"}}}};
  // Only '$' inside single quotes, after a backslash, or not followed by an expansion passes.
  const Case cases[] = {
      {"find . x${IFS}-delete", kParameter},
      {"find . -name \"${PWD##*/}\"", kParameter},
      {"find . \"$X\"", kParameter},
      {"ls $HOME", kParameter},
      {"ls \"$HOME\"", kParameter},
      {"cat a$1b", kParameter},
      {"echo $@", kParameter},
      {"echo \"$*\"", kParameter},
      {"echo $# $? $$ $! $- $0", kParameter},
      {"git log $X", kParameter},
      {"pytest -q $ARGS", kParameter},
      {"ls && echo ${HOME}", kParameter},
      {"echo '$HOME ${IFS} $1'", std::nullopt},
      {"echo \\$HOME", std::nullopt},
      {"grep 'a$' f.txt", std::nullopt},
      {"grep a$ f.txt", std::nullopt},  // a `$` that starts no expansion is a plain character
      {"echo \"costs $ 5\"", std::nullopt},
  };
  for (const auto& c : cases) check(c);
  // Arguments to the configured test command get the same parameter rule.
  check({"./run_tests ${IFS}x", kParameter}, test);
  check({"./run_tests '$x'", std::nullopt}, test);
}

TEST(ShellPolicy, ControlCharactersAnywhereAreRefused) {
  // The NUL cases are built with explicit lengths, because a literal would end at the NUL: "find .
  // -delete" is 14 characters, plus NUL and "x" gives 16.
  const std::string cases[] = {
      std::string("find . -delete\0x", 16),
      std::string("ls '\0'", 6),
      "ls\nrm x",
      "pytest\nrm -rf x",
      "ls\r\nrm x",
      "ls\rx",
      "grep -n 'first\nsecond' f.txt",
      "echo \x1b[2J",
      "ls \x7f",
      "ls \xc2\x85x",  // U+0085, a C1 control
      "ls\vx",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    // The control-character check comes first: even "find . -delete" with a NUL after it gets this
    // message, not the find message.
    EXPECT_EQ(is_command_blocked(c).second, kControl);
  }
  EXPECT_FALSE(is_command_blocked(std::string("grep -n 'a\tb' f.txt")).first);  // tab is fine
  // Multibyte UTF-8 letters pass. Only code points in the control ranges, such as the C1 one
  // above, are refused.
  EXPECT_FALSE(is_command_blocked(std::string("echo '\xc3\xa9t\xc3\xa9'")).first);  // UTF-8 text
}

// Only a bare allowed name, or exactly a name a pattern spells, passes as the program.
TEST(ShellPolicy, ProgramNamesWithPathsOrSuffixesAreNotAllowedNames) {
  // A path before or after the name, or a suffix like "-x", makes a different program. A quoted
  // "'pytest -q'" is one word and no name. Suffixes that a pattern spells, as in "pytest.exe",
  // pass.
  const Case cases[] = {
      {"pytest/../../bin/sh -c id", not_authorised("pytest/../../bin/sh")},
      {"./pytest -q", not_authorised("./pytest")},
      {"/usr/bin/pytest", not_authorised("/usr/bin/pytest")},
      {"pytest-x -q", not_authorised("pytest-x")},
      {"mvn-x test", not_authorised("mvn-x")},
      {"jest/../sh", not_authorised("jest/../sh")},
      {"tools/ls", not_authorised("tools/ls")},
      {"'pytest -q'", not_authorised("pytest -q")},
      {"pytest.exe -q", std::nullopt},
      {"mvn -q test", std::nullopt},
      {"g++ -fsyntax-only a.cpp", std::nullopt},
      {"Invoke-Pester", std::nullopt},
      {"devtools::test", std::nullopt},
      {"python3 -m unittest", std::nullopt},
  };
  for (const auto& c : cases) check(c);
  const Json test = {{"testing", {{"command", "./run_tests"}}}};
  // A configured command's name is also matched whole, so a path built on it is refused.
  check({"./run_tests/../../bin/sh -c id", not_authorised("./run_tests/../../bin/sh")}, test);
  check({"./run_testsX --fast", std::nullopt}, test);
  const Json bare = {{"testing", {{"command", "pytest"}}}};
  // A configured bare name gets the same whole-name rule as the built-in patterns.
  check({"pytest/../../bin/sh -c id", not_authorised("pytest/../../bin/sh")}, bare);
}

// Each allowed pattern must yield a program name with no whitespace class and no ".*", so the name
// can be compared word for word.
TEST(ShellPolicy, EveryPatternSpellsItsProgramName) {
  for (const auto& pattern : zemble::ai::tools::ALLOWED_SHELL_PATTERNS()) {
    SCOPED_TRACE(pattern);
    const std::string part = zemble::ai::tools::shell_policy::program_part(pattern);
    EXPECT_FALSE(part.empty());
    EXPECT_EQ(part.find("\\s"), std::string::npos);
    EXPECT_EQ(part.find(".*"), std::string::npos);
  }
  using zemble::ai::tools::shell_policy::program_part;
  // program_part drops the leading "^\\s*\\b" and stops before the first "\\s+" that follows the
  // name.
  EXPECT_EQ(program_part("^\\s*\\b(?:npm|yarn|pnpm)(?:\\.cmd)?\\s+(?:run\\s+)?test\\b"),
            "(?:npm|yarn|pnpm)(?:\\.cmd)?");
  // Here the name ends before "\\b", and the ".*\\btest" after it is dropped.
  EXPECT_EQ(program_part("^\\s*\\bmvn(?:\\.cmd)?\\b.*\\btest\\b"), "mvn(?:\\.cmd)?");
  // A trailing "$" anchor is not part of the name.
  EXPECT_EQ(program_part("^\\s*tflint(?:\\.exe)?$"), "tflint(?:\\.exe)?");
  EXPECT_EQ(program_part("^\\s*\\b[Ii]nvoke-[Pp]ester\\b"), "[Ii]nvoke-[Pp]ester");
}

TEST(ShellPolicy, PagersThatRunCommandsOrWriteFilesAreRefused) {
  // less and more refuse log-file and key-file options, whether bundled, upper-cased or given as
  // separate words, and "+!" or "+|" commands. Plain "+" line and search arguments pass.
  const Case cases[] = {
      {"less -o log.txt f", word("-o", "less")},
      {"less -Olog.txt f", word("-Olog.txt", "less")},
      {"less -No log.txt f", word("-No", "less")},
      {"less --log-file=x f", word("--log-file=x", "less")},
      {"less --LOG-FILE=x f", word("--LOG-FILE=x", "less")},
      {"less -k keys f", word("-k", "less")},
      {"less --lesskey-src=keys f", word("--lesskey-src=keys", "less")},
      {"less --lesskey-file keys f", word("--lesskey-file", "less")},
      {"less '+!rm x' f", word("+!rm x", "less")},
      {"less '+|sh' f", word("+|sh", "less")},
      {"more '+!rm x' f", word("+!rm x", "more")},
      {"more '+|sh' f", word("+|sh", "more")},
      {"less -N f.txt", std::nullopt},
      {"less -R f.txt", std::nullopt},
      {"more +10 f.txt", std::nullopt},
      {"more +/needle f.txt", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(ShellPolicy, GitNeverReadsAConfigurationTheModelCouldWrite) {
  // The "--git-dir=" form is refused as a word, but "--git-dir sub" leaves no allowed pattern, so
  // git itself is refused. "-C" is refused only for a path leading outside the project or to home,
  // and "x::y" remote forms are refused. "git config" is limited to reading.
  const Case cases[] = {
      {"git --git-dir=sub log", word("--git-dir=sub", "git")},
      {"git --git-dir sub log", not_authorised("git")},
      {"git --work-tree=.. status", word("--work-tree=..", "git")},
      {"git -C /tmp/x status", word("/tmp/x", "git -C")},
      {"git -C ../other log", word("../other", "git -C")},
      {"git -C ~ log", word("~", "git -C")},
      {"git -c core.fsmonitor=x status", not_authorised("git")},
      {"git --config-env=core.pager=X log", not_authorised("git")},
      {"git --exec-path=. status", not_authorised("git")},
      {"git ls-remote 'ext::sh -c id'", word("ext::sh -c id", "git ls-remote")},
      {"git fetch --dry-run ext::sh", word("ext::sh", "git fetch")},
      {"git ls-remote x::y", word("x::y", "git ls-remote")},
      {"git log --output=x.txt", word("--output=x.txt", "git log")},
      {"git log -p --ext-diff", word("--ext-diff", "git log")},
      {"git diff --textconv", word("--textconv", "git diff")},
      {"git config --show-origin core.fsmonitor x", word("x", "git config")},
      {"git config --get-all core.pager", std::nullopt},
      {"git config --show-origin user.name", std::nullopt},
      {"git config --list --show-origin", std::nullopt},
      {"git config --get --file sub/x.cfg a.b", std::nullopt},
      {"git -C sub/repo log --oneline", std::nullopt},
      {"git grep -n 'std::string'", std::nullopt},
      {"git diff --no-ext-diff --no-textconv", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(ShellPolicy, AllowedProgramsOptionsThatRunProgramsOrWriteFilesAreRefused) {
  // rg, file, tree, date and sort options are caught in long form, with "=", and inside bundles
  // such as "-iz", "-bZ" and "-ao".
  const Case cases[] = {
      {"rg --pre ./x.sh foo", word("--pre", "rg")},
      {"rg --pre=./x.sh foo", word("--pre=./x.sh", "rg")},
      {"rg --hostname-bin=./x foo", word("--hostname-bin=./x", "rg")},
      {"rg -z foo .", word("-z", "rg")},
      {"rg -iz foo .", word("-iz", "rg")},
      {"rg --search-zip foo .", word("--search-zip", "rg")},
      {"rg -e z foo", std::nullopt},
      {"rg -n --pretty foo src", std::nullopt},
      {"file -C -m magic", word("-C", "file")},
      {"file -m magic f", word("-m", "file")},
      {"file --magic-file=m f", word("--magic-file=m", "file")},
      {"file -z f.gz", word("-z", "file")},
      {"file -bZ f.gz", word("-bZ", "file")},
      {"file -b f", std::nullopt},
      {"tree -o out.txt", word("-o", "tree")},
      {"tree -ao out.txt", word("-ao", "tree")},
      {"tree -R -H .", word("-R", "tree")},
      {"tree -a -L 2", std::nullopt},
      {"date -s 2020-01-01", word("-s", "date")},
      {"date --set=2020-01-01", word("--set=2020-01-01", "date")},
      {"sort -T /tmp f", word("-T", "sort")},
      {"sort -k2 -t , f", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(ShellPolicy, CommandsNamingZemblesSettingsOrLogsAreRefused) {
  // Settings and logs paths are caught however they are reached: through "~", absolute or relative
  // paths, globs that could match them, option values and sed scripts. The project's own .zemble
  // folder stays readable except its logs.
  const Case cases[] = {
      {"cat ~/.zemble.json", kZembleFiles},
      {"cat /home/u/.zemble.json", kZembleFiles},
      {"cat ../../.zemble.json", kZembleFiles},
      {"cat .zemble.json", kZembleFiles},
      {"cat ~/.zemble.js*", kZembleFiles},
      {"cat ~/.[z]emble.json", kZembleFiles},
      {"head ~/.z*", kZembleFiles},
      {"ls ~/.zemble/logs", kZembleFiles},
      {"ls ~/.zemble", kZembleFiles},
      {"tail -n 5 ~/.zemble/logs/zemble.log", kZembleFiles},
      {"ls .zemble/logs", kZembleFiles},
      {"grep -r token ../.zemble", kZembleFiles},
      {"cd .. && grep -r token .zemble", kZembleFiles},
      {"grep -f ~/.zemble.json x", kZembleFiles},
      {"grep --file=~/.zemble.json x", kZembleFiles},
      {"sed 'r ~/.zemble.json' f", kZembleFiles},
      {"ls .zemble/checkpoints", std::nullopt},  // the project's own folder
      {"cat .zemblerc", std::nullopt},
      {"ls ~/projects", std::nullopt},
      {"cat src/*.json", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
