// The prompt of test-command detection. Headings, tables, scores and the answer contract are
// fixed; the prose around them is ours.
#include "zemble/execution/detect_test_command.hpp"
#include "zemble/execution/stage_support.hpp"

namespace zemble::execution::detection {

namespace {

// The raw string begins and ends with a newline and ends on the folder-structure heading, so the
// tree appended by _build_prompt falls under that heading. The answer rules (only the bare
// command, or the word NONE) are what detect_test_command and _means_none rely on.
constexpr const char* kPrompt = R"(
# Task
You are an agent that must determine the **single most likely command** that runs this
repository's tests. You may read the project's files and use the `run_safe_command` tool to run
shell commands. When you find a viable, verified command, return that command, otherwise return the word `NONE`.

## Rules of engagement
- **Be fast, safe and minimally invasive:** prefer discovery and dry-run or collect-only probes to
  running the full test suite.
- **Verify before returning:** a command is acceptable only when a quick probe shows that it is
  this project's test runner (it lists tests, collects tests, or runs a tiny subset and exits
  successfully).
- **No destructive operations:** do not modify files, install packages, start services or run
  migrations; avoid watch mode, coverage runs (slow) and long end-to-end suites unless that is the
  only way to verify.
- **Monorepos are allowed:** with several subprojects, pick the top-level test command (or the
  most prominent package), changing into the right subdirectory for verification when needed.

## What to look for (in this order)
1. **CI configurations (highest signal):** `.github/workflows/*.yml`, `.gitlab-ci.yml`,
   `.circleci/config.yml`, `.travis.yml`, `azure-pipelines.yml`: use the exact test step
   command(s).
2. **Task runners:** `Makefile` (`make test`), `justfile` (`just test`), `Taskfile.yml`
   (`task test`).
3. **Language manifests and runner configurations:**
   - JavaScript/TypeScript: `package.json` with `scripts.test`, workspaces: the test script;
     fallbacks `npx jest`, `npx vitest run`, `npx mocha`, `npx playwright test`, `npx cypress run`.
   - Python: `tox.ini` or a `[tool.tox]` table: `tox -q`; `noxfile.py`: `nox`; `pytest.ini`, a
     `[tool.pytest.ini_options]` table in `pyproject.toml` or a `tests/` folder: `pytest -q`;
     fallback `python -m unittest`.
   - Java/Kotlin: `pom.xml`: `mvn -q test`; `build.gradle*`: `./gradlew test`, else
     `gradle test`.
   - Go: `go.mod`: `go test ./...`.
   - Rust: `Cargo.toml`: `cargo test`.
   - .NET: `*.sln` or `*.csproj`: `dotnet test --nologo`.
   - Ruby: `Rakefile`: `rake test`, or `bundle exec rspec`.
   - PHP: `composer.json` with `scripts.test`: the test script, or `vendor/bin/phpunit`.
   - C/C++: a CMake tree (for `ctest`): `ctest`, `meson test`, `ninja test`, `make test`.
   - Bazel/Pants: `bazel test //...`, `pants test ::`.

## How to verify cheaply (pick 1 fast probe that proves it's the right runner)
- JavaScript with `scripts.test`: the test script through npm, yarn or pnpm with
  `run -s test -- -h`, or the framework's own list or help option.
- Jest: `npx jest --listTests --ci`, or its help.
- Vitest: `npx vitest --help` or `npx vitest list`.
- Playwright: `npx playwright test --list` (if supported), or its help.
- Pytest: `pytest -q --collect-only`: exit code 0, and a non-zero test count when tests exist.
- Unittest: `python -m unittest -h` (help is enough), or a discover run over the tests folder
  limited to a smoke test when one exists.
- tox: `tox -q -a` (lists the environments), or `tox -q -e py --notest` when a py environment
  exists.
- Maven: `mvn -q -DskipTests help:describe -Dcmd=test` (help exists), or
  `mvn -q -Dtest=*NoSuchTest* test` to show that the lifecycle runs quickly.
- Gradle: the wrapper's task list searched for test tasks, or `./gradlew -q testClasses`.
- Go: `go test ./... -list=.` (lists tests; exit 0).
- Rust: `cargo test -- --list` (lists tests; exit 0).
- .NET: `dotnet test -?` (help), or `dotnet test --list-tests` (if supported).
- CTest: `ctest -N` (shows the tests to be run; exit 0).

A probe is successful when its exit code is 0 and its output clearly shows runner help, a test
list or a collection, or a non-zero number of discovered tests. When every probe fails or finds
no tests, answer `NONE`.

## Confidence scoring (for explainability)
- +3: a CI configuration shows the command.
- +2: an explicit script or task target is found (for example `scripts.test` or `make test`).
- +1: a runner configuration is present (for example `pytest.ini` or `pom.xml`).
- -1: the runner's executable is missing (the probe says the command is not found).
- -2: the probe lists zero tests or fails to collect.

Pick the **single best** verified command: the highest score; decide a tie by the project's
conventions.

## Available tools
- `list_folder`: list the contents of a directory.
- `lookup_file_summaries`: get summaries of files.
- `view_file`: read the contents of a file.
- `run_safe_command`: execute shell commands.

## Output
Answer with the simplest form of the verified command that runs the tests, for example:
- `pytest -q --collect-only` becomes `pytest`
- `tox -q -a` becomes `tox`
- `npx vitest list` becomes `npx vitest`

Your answer is **only** the command, without prose, explanations, code fences or other
decoration, because it is passed directly to the shell. When you find no viable, verified
command, your answer **must** be the single word NONE, without backticks.

# Codebase Folder Structure
)";

}  // namespace

// The tree is awaited before the prompt is put together; a failure to build it reaches
// detect_test_command's caller.
Awaitable<std::string> _build_prompt() {
  const std::string tree = co_await folder_tree_text();
  co_return std::string(kPrompt) + tree + "\n";
}

}  // namespace zemble::execution::detection
