/*
 * Exercises the update notice. The tests cover version ordering through parse_version, whole-name
 * matching in listing_names_package, and look_for_updates run to completion with its printed
 * notices taken back from utils. UpdateCheck scripts the package index answer and the installed
 * version through UpdateCheckSeams, and counts how often the installer check is awaited.
 * InstallerCheck writes a shell script, points ZEMBLE_INSTALLER at it and calls
 * _installer_manages_package directly. Both fixtures call reset_state in SetUp, so every test
 * starts from fresh shared state, while the cases inside one test reuse the same fixture.
 */
#include "zemble/look_for_updates.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "zemble/exceptions.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/task.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;

// Each case gives two version texts and the expected sign of their comparison. Each part is
// compared as a number, so 1.10.0 is above 1.9.0, and trailing zeros are ignored, so 1.2 equals
// 1.2.0. Pre-releases order dev, a, b, rc, all below the release, and post releases sit above it,
// with -1 another spelling of .post1. A leading v and letter case are ignored, an epoch before !
// outranks everything after it, and a +local label ranks above the bare release.
TEST(ReleaseVersion, OrdersAsReleasesDo) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of a <=> b
  };
  const Case kCases[] = {
      {"1.2.0", "1.2.0", 0},       {"1.1.9", "1.2.0", -1},        {"1.10.0", "1.9.0", 1},
      {"1.2", "1.2.0", 0},         {"2.0.0rc1", "2.0.0", -1},     {"2.0.0a1", "2.0.0b1", -1},
      {"2.0.0b2", "2.0.0rc1", -1}, {"1.0.post1", "1.0", 1},       {"1.0-1", "1.0.post1", 0},
      {"1.0.dev1", "1.0a1", -1},   {"1.0rc1.dev1", "1.0rc1", -1}, {"v1.0", "1.0", 0},
      {"1!0.1", "2.0", 1},         {"1.0.0-RC1", "1.0.0rc1", 0},  {"1.0+local", "1.0", 1},
      {"0.9.99", "0.10", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // The three-way result is folded to -1, 0 or 1 so it can be compared with the table's int; for
    // example, 1.10.0 against 1.9.0 is greater, so got is 1.
    auto order = parse_version(c.a) <=> parse_version(c.b);
    int got = order < 0 ? -1 : order > 0 ? 1 : 0;
    EXPECT_EQ(got, c.want);
  }
}

// Malformed text must throw ZembleError rather than yield some default version; doubled dots, a
// non-numeric part, a lone + and extra trailing words all count as malformed.
TEST(ReleaseVersion, RejectsTextThatIsNoVersion) {
  for (const char* text : {"", "abc", "1.2.x", "1..2", "latest", "1.0+", "1.0 beta 2 extra"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_version(text), ZembleError);
  }
  // Surrounding blanks are accepted, and the parsed value keeps the original text, blanks
  // included, in its text field.
  EXPECT_EQ(parse_version(" 1.2.3 ").text, " 1.2.3 ");
}

// A listing counts only when the package name stands as a whole word, in any letter case. In the
// cases it is followed by a blank, a slash, == or @. Names that merely contain it with a prefix, a
// hyphenated suffix or underscores do not count, and an empty listing never does.
TEST(ListingNamesPackage, MatchesWholeNamesOnly) {
  struct Case {
    const char* listing;
    bool want;
  };
  const Case kCases[] = {
      {"zemble 1.2.0\n", true},
      {"package zemble 1.2.0, installed by the package manager\n", true},
      {"zemble/stable,now 1.2.0 amd64 [installed]\n", true},
      {"Zemble==1.0\n", true},
      {"other 1.0\nzemble@1.2.0\n", true},
      {"zemble-extras 1.0\n", false},
      {"libzemble 2.0\nzemblex 1.0\n", false},
      {"my_zemble_plugin 0.1\n", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.listing);
    EXPECT_EQ(listing_names_package(c.listing, "zemble"), c.want);
  }
}

// The update check against a scripted package index.
class UpdateCheck : public ::testing::Test {
 protected:
  // Each test starts from fresh state, empty UI hooks and an emptied output buffer, so
  // take_unprinted_output later returns only what this check printed. The index URL is a loopback
  // port, but the fake client answers every request, so the URL is seen only in the recorded
  // request.
  void SetUp() override {
    reset_state();
    utils::set_ui_hooks({});
    utils::take_unprinted_output();
    setenv("ZEMBLE_PACKAGE_INDEX_URL", "http://127.0.0.1:1/index/zemble/json", 1);
  }
  void TearDown() override { unsetenv("ZEMBLE_PACKAGE_INDEX_URL"); }

  // Runs the check with the index answering `status` and `body`; returns what it printed.
  std::vector<utils::PrintedOutput> run(int status, std::string body,
                                        std::optional<std::string> current = "1.2.0",
                                        bool managed = false) {
    // The fake answers every request with the same status and body and records the requests;
    // client_ is replaced on each call, so requests() covers only the latest run.
    client_ = std::make_shared<http::FakeClient>([status, body](const http::Request&) {
      http::Response r;
      r.status = status;
      r.body = body;
      return r;
    });
    return run_with(client_, current, managed);
  }
  std::vector<utils::PrintedOutput> run_with(std::shared_ptr<http::Client> client,
                                             std::optional<std::string> current, bool managed) {
    // The seams supply the installed version, the HTTP client and the installer check. The
    // installer lambda counts its calls, so a test can prove it is never consulted when nothing is
    // printed.
    UpdateCheckSeams seams;
    seams.current_version = [current] { return current; };
    seams.http_client = std::move(client);
    seams.installer_manages_package = [this, managed]() -> Awaitable<bool> {
      ++installer_checks_;
      co_return managed;
    };
    // The coroutine is driven to its end before the collected output is taken.
    run_until_complete(look_for_updates(seams));
    return utils::take_unprinted_output();
  }

  std::shared_ptr<http::FakeClient> client_;
  int installer_checks_ = 0;
};

// The managed flag picks the upgrade hint: true points to /upgrade, false just asks the user to
// upgrade. Numeric comparison makes 1.10.0 newer than 1.9.0, and a release newer than its rc.
TEST_F(UpdateCheck, NewerReleasePrintsOneYellowNotice) {
  auto out = run(200, R"({"info": {"version": "1.10.0"}})", "1.9.0", /*managed=*/true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text.plain(),
            "\nA new version of Zemble is available: 1.10.0. To upgrade, run /upgrade.");
  EXPECT_EQ(out[0].style, "yellow");

  out = run(200, R"({"info": {"version": "2.0.0"}})", "2.0.0rc1", /*managed=*/false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text.plain(), "\nA new version of Zemble is available: 2.0.0. Please upgrade.");

  // Only the second run's request is visible because run replaced client_. It must go to the
  // configured URL with redirects off and a five-second connect timeout.
  ASSERT_EQ(client_->requests().size(), 1u);
  const http::Request req = client_->requests()[0];
  EXPECT_EQ(req.url, "http://127.0.0.1:1/index/zemble/json");
  EXPECT_FALSE(req.follow_redirects);
  EXPECT_EQ(req.connect_timeout, std::chrono::seconds(5));
}

// Equal or older versions, any non-200 status including a redirect, and any body whose shape or
// version field is wrong all print nothing. The zero count shows the installer is never asked in
// these cases.
TEST_F(UpdateCheck, EveryOtherOutcomeIsSilent) {
  struct Case {
    const char* name;
    int status;
    const char* body;
  };
  const Case kCases[] = {
      {"same version", 200, R"({"info": {"version": "1.2.0"}})"},
      {"same version, fewer parts", 200, R"({"info": {"version": "1.2"}})"},
      {"older version", 200, R"({"info": {"version": "1.1.9"}})"},
      {"not found", 404, R"({"message": "Not Found"})"},
      {"redirect", 302, ""},
      {"server error", 500, "oops"},
      {"not JSON", 200, "<html>down</html>"},
      {"no info", 200, R"({"releases": {}})"},
      {"empty version", 200, R"({"info": {"version": ""}})"},
      {"null version", 200, R"({"info": {"version": null}})"},
      {"info not an object", 200, R"({"info": "1.3"})"},
      {"answer not an object", 200, R"(["1.3"])"},
      {"version that does not parse", 200, R"({"info": {"version": "next"}})"},
      {"version not a string", 200, R"({"info": {"version": 2}})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(run(c.status, c.body).empty());
  }
  EXPECT_EQ(installer_checks_, 0);
}

// An HttpError thrown by the client is absorbed inside look_for_updates instead of escaping it.
TEST_F(UpdateCheck, TransportFailureIsSilent) {
  auto failing = std::make_shared<http::FakeClient>(
      [](const http::Request&) -> http::Response { throw http::HttpError("connection refused"); });
  EXPECT_TRUE(run_with(failing, "1.2.0", true).empty());
}

// Without an installed version the check stops before it builds any request.
TEST_F(UpdateCheck, NoInstalledVersionMakesNoRequest) {
  EXPECT_TRUE(run(200, R"({"info": {"version": "9.0"}})", std::nullopt).empty());
  EXPECT_TRUE(client_->requests().empty());
}

// An installed version that parse_version rejects also ends the check before any request.
TEST_F(UpdateCheck, UnparsableInstalledVersionMakesNoRequest) {
  EXPECT_TRUE(run(200, R"({"info": {"version": "9.0"}})", "dev-build").empty());
  EXPECT_TRUE(client_->requests().empty());
}

// The installer check runs a stand-in installer script that prints a listing.
class InstallerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id so separate test processes do not collide.
    // reset_state returns the state, so its project root can be set in the same statement.
    dir_ = fs::temp_directory_path() / ("zemble-installer-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    reset_state().project.project_root = dir_;
  }
  void TearDown() override {
    unsetenv("ZEMBLE_INSTALLER");
    unsetenv("ZEMBLE_INSTALLER_LIST_ARG");
    fs::remove_all(dir_);
  }
  // An installer that prints `listing` for its list word and exits with `status`.
  std::string installer(const std::string& listing, int status) {
    // The script exits 9 unless its first argument is list. Otherwise it prints the listing
    // verbatim through a quoted here-document and exits with the given status; the listing must
    // end in a newline so the terminator sits on its own line, and owner_all makes the script
    // executable.
    fs::path script = dir_ / "fake-installer";
    std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = list ] || exit 9\ncat <<'EOF'\n"
                          << listing << "EOF\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  bool check() { return run_until_complete(_installer_manages_package()); }
  fs::path dir_;
};

// Managed requires both a listing that names the package as a whole word and a zero exit status;
// the listing that contains the name but exits 1 still yields false.
TEST_F(InstallerCheck, ManagedOnlyWhenTheListingNamesThePackageAndSucceeds) {
  struct Case {
    const char* name;
    const char* listing;
    int status;
    bool want;
  };
  const Case kCases[] = {
      {"listed", "other 1.0\nzemble 0.1.0\n", 0, true},
      {"only a longer name", "zemble-extras 1.0\n", 0, false},
      {"not listed", "other 1.0\n", 0, false},
      {"listing fails", "zemble 0.1.0\n", 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setenv("ZEMBLE_INSTALLER", installer(c.listing, c.status).c_str(), 1);
    EXPECT_EQ(check(), c.want);
  }
}

// With ZEMBLE_INSTALLER unset, and with it naming a program that cannot be found, the check
// returns false instead of throwing.
TEST_F(InstallerCheck, MissingOrUnconfiguredInstallerIsNotManaged) {
  EXPECT_FALSE(check());
  setenv("ZEMBLE_INSTALLER", "zemble-no-such-installer", 1);
  EXPECT_FALSE(check());
}

}  // namespace
}  // namespace zemble
