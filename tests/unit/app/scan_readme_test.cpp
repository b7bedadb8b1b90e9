/*
 * Tests parse_command_reference over a table of README texts, then scan_readme with a fake default
 * client that serves a fixed status and body. The table spells out the section rules. The
 * ScanReadme fixture seeds command_ref with an old entry, so each test can tell whether a download
 * replaced the reference or left it. TearDown clears the default client so the fake does not
 * outlive the fixture.
 */
#include "zemble/scan_readme.hpp"

#include <gtest/gtest.h>

#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/task.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

struct Case {
  const char* name;
  const char* readme;
  const char* expected;  // JSON text; nullptr: no section
};

// The section starts at a level-2 heading reading Command Reference in any case and spacing. It
// ends at a line of hyphens, a bare ##, or the end of the text. Each ### heading holding one word
// starts an entry, and the lines after it form its text with outer blank lines trimmed. A repeated
// word keeps its first position but takes the last text, and a heading followed directly by
// another heading stores nothing.
const Case kCases[] = {
    {"no section", "# zemble\n\n## Usage\n### /goal\ntext\n", nullptr},
    {"level-3 heading does not start the section", "### Command Reference\n### /goal\nx\n",
     nullptr},
    {"heading in any case and blanks", "##   command reference  \n### /goal\nDo it.\n",
     R"({"/goal":"Do it."})"},
    {"runs to the end of the README", "## Command Reference\n### /a\none\n\n### /b\ntwo\n",
     R"({"/a":"one","/b":"two"})"},
    {"ends at a line of hyphens", "## Command Reference\n### /a\none\n----\n### /b\ntwo\n",
     R"({"/a":"one"})"},
    {"ends at a bare ## line", "## Command Reference\n### /a\none\n##\n\n### /b\ntwo\n",
     R"({"/a":"one"})"},
    {"a titled level-2 heading does not end it",
     "## Command Reference\n### /a\none\n## Installation\n### /b\ntwo\n",
     R"({"/a":"one\n## Installation","/b":"two"})"},
    {"heading with more words is text of the command before",
     "## Command Reference\n### /a\none\n### /help [command]\nmore\n",
     R"({"/a":"one\n### /help [command]\nmore"})"},
    {"heading followed by heading stores nothing for the first",
     "## Command Reference\n### /a\n### /b\ntwo\n", R"({"/b":"two"})"},
    {"only blank lines store an empty text", "## Command Reference\n### /a\n\n\n### /b\ntwo\n",
     R"({"/a":"","/b":"two"})"},
    {"inner blank lines stay, outer ones go",
     "## Command Reference\n### /a\n\n  first\n\nsecond  \n\n", R"({"/a":"first\n\nsecond"})"},
    {"letter case of the word is kept", "## Command Reference\n### /Goal\ng\n", R"({"/Goal":"g"})"},
    {"lines before the first heading are dropped", "## Command Reference\nintro\n### /a\none\n",
     R"({"/a":"one"})"},
    {"a repeated word replaces the text in place",
     "## Command Reference\n### /a\none\n### /b\ntwo\n### /a\nthree\n",
     R"({"/a":"three","/b":"two"})"},
    {"section without headings is empty", "## Command Reference\njust text\n", "{}"},
    {"CRLF line ends", "## Command Reference\r\n### /a\r\none\r\n", R"({"/a":"one"})"},
};

// A null expected text means no section was found at all. That differs from a section without
// headings, where an empty object is expected.
TEST(ParseCommandReference, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = parse_command_reference(c.readme);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    // Both sides are compared through dump, so key order matters, and ordered_json keeps insertion
    // order.
    Json want = Json::parse(c.expected);
    EXPECT_EQ(got->dump(), want.dump());
  }
}

class ScanReadme : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    // The old entry lets each test see whether a run replaced the reference or kept it.
    get_state().command_ref = Json{{"/old", "kept"}};
    // The fake answers regardless of URL, so this address appears only in the recorded request.
    setenv("ZEMBLE_README_URL", "http://127.0.0.1:1/README.md", 1);
  }
  void TearDown() override {
    http::set_default_client(nullptr);
    unsetenv("ZEMBLE_README_URL");
  }
  void serve(int status, std::string body) {
    // Each call installs a new fake as the default client, replacing the one before it.
    fake_ = std::make_shared<http::FakeClient>([status, body](const http::Request&) {
      http::Response r;
      r.status = status;
      r.body = body;
      return r;
    });
    http::set_default_client(fake_);
  }
  std::shared_ptr<http::FakeClient> fake_;
};

// One request goes to ZEMBLE_README_URL, and scan_readme both returns the parsed object and writes
// it to command_ref.
TEST_F(ScanReadme, StoresTheParsedReference) {
  serve(200, "## Command Reference\n### /goal\nRun a goal.\n");
  Json got = run_until_complete(scan_readme());
  EXPECT_EQ(got.dump(), R"({"/goal":"Run a goal."})");
  EXPECT_EQ(get_state().command_ref.dump(), got.dump());
  ASSERT_EQ(fake_->requests().size(), 1u);
  EXPECT_EQ(fake_->requests()[0].url, "http://127.0.0.1:1/README.md");
}

// A section that is found but empty still overwrites the old entry, leaving an empty object.
TEST_F(ScanReadme, EmptySectionStillReplacesTheReference) {
  serve(200, "## Command Reference\nnothing here\n");
  EXPECT_TRUE(run_until_complete(scan_readme()).empty());
  EXPECT_TRUE(get_state().command_ref.empty());
}

// A non-200 status (even with a valid section in the body), an empty body, or a body without the
// section all return an empty value and leave the old reference in place.
TEST_F(ScanReadme, FailedDownloadOrMissingSectionKeepsTheReference) {
  for (auto [status, body] :
       {std::pair{404, std::string("## Command Reference\n### /a\nx\n")},
        std::pair{200, std::string("")}, std::pair{200, std::string("# no section\n")}}) {
    SCOPED_TRACE(status);
    serve(status, body);
    EXPECT_TRUE(run_until_complete(scan_readme()).empty());
    EXPECT_EQ(get_state().command_ref.dump(), R"({"/old":"kept"})");
  }
}

}  // namespace
}  // namespace zemble
