// The checks after the code is written: tests, lint, build.
#include "zemble/goal_driver_impl.hpp"

namespace zemble::goal_driver {
namespace {

using detail::banner;
using detail::stage;

// Both fields stay at these defaults whenever the config section is missing or malformed, so a
// missing section reads as "disabled, no command".
struct CheckSettings {
  bool enabled = false;
  std::string command;
};

// Reads the named section of the cached project config. A missing config, a config that is not an
// object, or a section that is missing or not an object all return the defaults. A command that is
// not a string is ignored. The command is stripped, so "   " ends up empty and counts as unset.
CheckSettings settings_of(const char* section_name) {
  CheckSettings s;
  const auto& config = get_project_state().project_config;
  if (!config || !config->is_object()) return s;
  auto section = config->find(section_name);
  if (section == config->end() || !section->is_object()) return s;
  s.enabled = py::truthy(section->value("enabled", Json(false)));
  const Json command = section->value("command", Json(""));
  if (command.is_string()) s.command = py::strip(command.get<std::string>());
  return s;
}

// Runs `work`; an ordinary error is logged as `message` and swallowed, a cancellation goes on.
Awaitable<void> guarded(Awaitable<void> work, const char* message) {
  // The error is kept and examined after the handler ends. A cancellation is rethrown so the
  // caller stops. Any other error is only logged, so the next check still runs.
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && is_cancelled(failure)) std::rethrow_exception(failure);
  if (failure) detail::log_exception(message, failure);
}

Awaitable<void> new_checkpoint() {
  auto create = stage(goal_stages().create_new_checkpoint, "create_new_checkpoint");
  auto work = run_in_worker([create] { return create({}); });  // named: g++ 12 and temporaries
  co_await std::move(work);
}

}  // namespace

// The order of the tests sets the precedence. The no_test flag beats everything else. The test
// flag overrides a disabled setting. A missing command falls back to discovery before anything
// runs.
Awaitable<void> run_repair_tests() {
  CheckSettings s = settings_of("testing");
  if (detail::flag("no_test")) {
    utils::cout("\n#no-test directive detected; skipping testing.", "yellow");
    co_return;
  }
  // Example: with enabled false and the test flag set, this test fails and testing goes ahead.
  if (!s.enabled && !detail::flag("test")) {
    utils::cout("\nTesting not enabled (enable with /testing).", "yellow");
    co_return;
  }
  if (s.command.empty()) {
    utils::cout("\nTesting command not set (set with /testing); will attempt to discover the command.", "yellow");
    banner("Discovering test command");
    const std::optional<std::string> found =
        co_await stage(goal_stages().detect_test_command, "detect_test_command")();
    // Both an absent result and an empty discovered command skip testing rather than running an
    // empty command.
    if (!found || found->empty()) {
      utils::cout("\nUnable to find a testing command; skipping testing.", "yellow");
      co_return;
    }
    s.command = *found;
  }
  banner("Running tests");
  // stage() runs while the argument is built, before guarded starts, so an unavailable stage
  // throws ZembleError here instead of being swallowed.
  co_await guarded(stage(goal_stages().repair_tests, "repair_tests")(s.command), "Test fixer encountered an error");
}

Awaitable<void> run_lint_sources() {
  banner("Linting code");
  // A checkpoint failure is only logged, so linting still runs without a fresh checkpoint.
  co_await guarded(new_checkpoint(), "Error creating a checkpoint before running linting");
  co_await guarded(stage(goal_stages().lint_sources, "lint_sources")(), "Linter encountered an error");
}

// Unlike testing, building never tries to discover a command. The build flag bypasses only the
// enabled setting; a command must still be configured.
Awaitable<void> run_compile_project() {
  const CheckSettings s = settings_of("building");
  if (detail::flag("no_build")) {
    utils::cout("\n#no-build directive detected; skipping build.", "yellow");
    co_return;
  }
  // Example: the build flag set, building disabled and the command "make" leads to a build; the
  // same case with an empty command skips it.
  if (detail::flag("build")) {
    if (s.command.empty()) {
      utils::cout("\n#build directive detected but no build command set (set with /building); skipping build.",
                  "yellow");
      co_return;
    }
  } else if (!s.enabled) {
    utils::cout("\nBuilding not enabled (enable with /building).", "yellow");
    co_return;
  } else if (s.command.empty()) {
    utils::cout("\nBuild command not set (set with /building); skipping build.", "yellow");
    co_return;
  }
  banner("Building project");
  co_await guarded(new_checkpoint(), "Error creating a checkpoint before building");
  co_await guarded(stage(goal_stages().compile_project, "compile_project")(), "Build encountered an error");
}

}  // namespace zemble::goal_driver
