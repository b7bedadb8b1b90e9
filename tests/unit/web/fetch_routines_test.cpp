// The routines under fetch_page: the capped download (through a scripted client), content-type
// parsing, decoding, HTML sniffing, the title, the address, the window, the note line and the
// output shapes; and the refused address ranges.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "zemble/ai/tools/fetch_page.hpp"
#include "zemble/support/page_download.hpp"

namespace zemble::testing {
namespace {

using namespace zemble::ai::tools;
using std::nullopt;
using std::optional;
using std::string;

// Answers with a fixed status, headers and body pieces; records whether the body was asked for.
class ScriptedClient : public web::PageClient {
 public:
  ScriptedClient(int status, web::Headers headers, std::vector<string> pieces)
      : status_(status), headers_(std::move(headers)), pieces_(std::move(pieces)) {}
  // Calls on_head first and sends body pieces only if it returns true; it stops at the first piece
  // the sink refuses, and pieces_given_ counts that refused piece too.
  void get(const string& url, const web::Headers* headers, web::ResponseSink& sink) override {
    url_ = url;
    // Keeps a copy of the request headers, or an empty set when none are passed, so a test can
    // compare them with what it sent.
    sent_ = headers ? *headers : web::Headers{};
    if (!sink.on_head(status_, headers_)) return;
    body_read_ = true;
    for (const auto& p : pieces_) {
      ++pieces_given_;
      if (!sink.on_piece(p)) return;
    }
  }
  int status_;
  web::Headers headers_;
  std::vector<string> pieces_;
  string url_;
  web::Headers sent_;
  bool body_read_ = false;
  int pieces_given_ = 0;
};

// Runs the capped download against fixed replies, one case at a time. The cases show that
// truncated_by_cap is set both when bytes past MAX_BYTES arrive and when fewer bytes arrive than a
// numeric Content-Length promises.
TEST(DownloadWithCap, CapAndStatusTable) {
  const string cap(MAX_BYTES, 'a');
  struct Case {
    const char* name;
    int status;
    web::Headers headers;
    std::vector<string> pieces;
    optional<std::size_t> kept;  // nullopt: no content
    optional<long long> total;
    bool truncated;
  };
  // In the Content-Length cases the header name is matched without regard to case, a non-numeric
  // value leaves remote_total empty, and a body longer than the declared length is kept whole and
  // not marked truncated.
  const Case cases[] = {
      {"exactly the cap", 200, {}, {cap}, MAX_BYTES, nullopt, false},
      {"one byte more", 200, {}, {cap, "b"}, MAX_BYTES, nullopt, true},
      {"piece crossing the cap",
       200,
       {},
       {string(MAX_BYTES - 10, 'a'), string(30, 'b')},
       MAX_BYTES,
       nullopt,
       true},
      {"empty pieces skipped", 200, {}, {"", "abc", ""}, 3, nullopt, false},
      {"short of Content-Length",
       200,
       {{"content-length", "100"}},
       {string(60, 'x')},
       60,
       100,
       true},
      {"Content-Length not a number",
       200,
       {{"Content-Length", "12a"}},
       {"hello"},
       5,
       nullopt,
       false},
      {"decoded body longer than Content-Length",
       200,
       {{"content-length", "4"}},
       {"expanded"},
       8,
       4,
       false},
      {"404: body not read",
       404,
       {{"content-type", "text/html"}, {"content-length", "9"}},
       {"not found"},
       nullopt,
       9,
       false},
      {"301: own body, not followed",
       301,
       {{"location", "http://elsewhere/"}},
       {"moved"},
       5,
       nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient client(c.status, c.headers, c.pieces);
    const DownloadResult r = _download_with_cap(client, "http://h/", nullptr);
    EXPECT_EQ(r.status_code, c.status);
    EXPECT_EQ(r.remote_total, c.total);
    EXPECT_EQ(r.truncated_by_cap, c.truncated);
    ASSERT_EQ(r.content_bytes.has_value(), c.kept.has_value());
    if (c.kept) {
      EXPECT_EQ(r.content_bytes->size(), *c.kept);
    }
    // The download reads the body only for statuses below 400. So the 301 keeps its own body,
    // while the 404 has no content, though its Content-Length still fills remote_total.
    EXPECT_EQ(client.body_read_, c.status < 400);
  }
  // MAX_BYTES-2 bytes plus "bcd" crosses the cap by one byte. Only "bc" is kept, so the last three
  // kept bytes are "abc", and the third piece is never offered.
  ScriptedClient crossing(200, {}, {string(MAX_BYTES - 2, 'a'), "bcd", "never"});
  const DownloadResult r = _download_with_cap(crossing, "http://h/", nullptr);
  EXPECT_EQ(r.content_bytes->substr(MAX_BYTES - 3), "abc");
  EXPECT_EQ(crossing.pieces_given_, 2);  // reading stops at the cap

  // Even when the body is skipped, the Content-Type header is passed back word for word.
  ScriptedClient typed(404, {{"Content-Type", "text/html; charset=utf-8"}}, {});
  EXPECT_EQ(_download_with_cap(typed, "http://h/", nullptr).content_type_header,
            "text/html; charset=utf-8");
  const web::Headers accept = {{"Accept", ACCEPT_HEADER}};
  _download_with_cap(typed, "http://h/", &accept);
  EXPECT_EQ(typed.sent_, accept);
}

// The MIME type comes from the first non-empty segment before any ';', in lower case. The charset
// comes from the first charset= parameter; it is lowered and trimmed, and a single layer of outer
// quotes is stripped.
TEST(FetchRoutines, ParseContentType) {
  struct Case {
    optional<string> header;
    optional<string> mime, charset;
  };
  // In the Big5 case the outer single quotes are stripped and the inner double quotes stay. In the
  // ISO case the value is trimmed before the quotes are stripped, so the space inside the quotes
  // survives.
  const Case cases[] = {
      {"TEXT/HTML; Charset=\"UTF-8\"", "text/html", "utf-8"},
      {"text/plain; format=flowed", "text/plain", nullopt},
      {";;", nullopt, nullopt},
      {"", nullopt, nullopt},
      {nullopt, nullopt, nullopt},
      {"text/html; charset=", "text/html", ""},
      {"text/html; charset=latin-1; charset=utf-8", "text/html", "latin-1"},
      {"text/html;charset='\"Big5\"'", "text/html", "\"big5\""},
      {"  ; text/css ;charset= ' ISO-8859-1'", "text/css", " iso-8859-1"},
      {"nonsense", "nonsense", nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("<null>"));
    const auto [mime, charset] = _parse_content_type(c.header);
    EXPECT_EQ(mime, c.mime);
    EXPECT_EQ(charset, c.charset);
  }
}

// Decodes bytes into UTF-8 text and reports which charset it used. It uses the declared charset
// only when that charset is known and the bytes are valid in it; otherwise it tries utf-8, then
// falls back to latin-1, which accepts any byte.
TEST(FetchRoutines, DecodeBytes) {
  struct Case {
    string data;
    optional<string> preferred;
    string text, used;
  };
  // A charset name with a suffix such as //IGNORE is not used as given. Here the bytes are not
  // valid utf-8, so the call ends in latin-1.
  const Case cases[] = {
      {"caf\xc3\xa9", nullopt, "caf\xc3\xa9", "utf-8"},
      {"caf\xe9", nullopt, "caf\xc3\xa9", "latin-1"},
      {"caf\xe9", "iso-8859-1", "caf\xc3\xa9", "iso-8859-1"},
      {"caf\xe9", "no-such-charset", "caf\xc3\xa9", "latin-1"},
      {"caf\xc3\xa9", "no-such-charset", "caf\xc3\xa9", "utf-8"},
      {"caf\xc3\xa9", "ascii", "caf\xc3\xa9", "utf-8"},  // invalid in the declared one
      {"\x80", "windows-1252", "\xe2\x82\xac", "windows-1252"},
      {"\xed\xa0\x80", nullopt, "\xc3\xad\xc2\xa0\xc2\x80", "latin-1"},  // a surrogate is not UTF-8
      {"\xc0\xaf", nullopt, "\xc3\x80\xc2\xaf", "latin-1"},              // nor an overlong form
      {"caf\xe9", "utf-8//IGNORE", "caf\xc3\xa9", "latin-1"},
      {"", "", "", "utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred.value_or("<null>") + " " + c.used);
    const auto [text, used] = _decode_bytes(c.data, c.preferred);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(used, c.used);
  }
}

// Looks only at the first 2048 characters of the text for a doctype or an html tag, in any letter
// case. The tag may carry attributes.
TEST(FetchRoutines, LooksLikeHtml) {
  const string pad(2040, 'x');
  struct Case {
    optional<string> text;
    bool html;
  };
  // In the last case 2040 characters plus three two-byte characters put "<html" at characters 2044
  // to 2048, inside the window. Counting bytes, it would end at byte 2051, outside it.
  const Case cases[] = {
      {nullopt, false},
      {"", false},
      {"<!DOCTYPE html><p>x", true},
      {"plain words then <HTML lang=en>", true},
      {"just text", false},
      {pad + "<html>", true},                                        // ends at character 2046
      {pad + "xxxxx<html>", false},                                  // crosses character 2048
      {string(2040, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9<html>", true},  // counts characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text->substr(0, 30) : "<null>");
    EXPECT_EQ(_looks_like_html(c.text ? optional<std::string_view>(*c.text) : nullopt), c.html);
  }
}

// Takes the first title element, whatever the tag's case or attributes, and gives an empty string
// when there is none or it is never closed. Spaces and line breaks are trimmed from the ends
// before character references are decoded, so a decoded trailing space is kept.
TEST(FetchRoutines, ExtractTitle) {
  struct Case {
    string html, title;
  };
  const Case cases[] = {
      {"<TITLE lang=\"en\">  A &amp; B  </TITLE>", "A & B"},
      {"<html><head></head><body>no title</body></html>", ""},
      {"<title>never closed", ""},
      {"<title>first</title><title>second</title>", "first"},
      {"<title>\n Line one\n  line two \n</title>", "Line one\n  line two"},
      {"<title>&nbsp;x&#x20;</title>", "\xc2\xa0x "},
      {"<title>&lt;b&gt; &copy &#65;&notit; a<b</title>", "<b> \xc2\xa9 A\xc2\xacit; a<b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(_extract_title_from_html(c.html), c.title);
  }
}

TEST(FetchRoutines, NormalizeUrl) {
  struct Case {
    Json url;
    string out;
  };
  const Case cases[] = {
      {"  example.com/docs  ", "https://example.com/docs"},
      {"HTTP://Example.com", "HTTP://Example.com"},
      {"ftp://files.example", "ftp://files.example"},
      {"localhost:8080/x", "https://localhost:8080/x"},
      {"   ", ""},
      {nullptr, ""},
      {42, ""},
      {"1http://x", "https://1http://x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.dump());
    EXPECT_EQ(_normalize_url(c.url), c.out);
  }
}

// The start and count are character positions. A start that is null or below zero means 0, and a
// count that is null or not positive means up to the end. Numbers are truncated and numeric
// strings are parsed, so 1.9 and "3" give three characters from position 1.
TEST(FetchRoutines, SliceContent) {
  const string text = "h\xc3\xa9llo w\xc3\xb6rld";  // 11 characters
  struct Case {
    Json start, count;
    string out;
  };
  const Case cases[] = {
      {0, 0, text},
      {nullptr, nullptr, text},
      {2, -5, "llo w\xc3\xb6rld"},
      {-4, 2, "h\xc3\xa9"},
      {1, 1, "\xc3\xa9"},
      {11, 3, ""},
      {50, 0, ""},
      {9, 10, "ld"},
      {1.9, "3", "\xc3\xa9ll"},
      {" 6 ", true, "w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.dump() + " " + c.count.dump());
    EXPECT_EQ(_slice_content(text, c.start, c.count), c.out);
  }
  // A start or count that cannot be read as a number throws instead of defaulting.
  EXPECT_THROW(_slice_content(text, "abc", 1), std::invalid_argument);
  EXPECT_THROW(_slice_content(text, 0, Json::array()), std::invalid_argument);
}

// The total is remote_total when known, and otherwise the full length. No note is given when the
// window's character count reaches that total and there was no truncation. A truncated download
// with no remote total reports an unknown total and adds a warning.
TEST(FetchRoutines, NoteLine) {
  struct Case {
    Json start;
    string slice;
    long long full;
    optional<long long> remote;
    bool truncated;
    optional<string> note;
  };
  // A start that cannot be read, like "zz", is shown as 0 here. An empty window reports its start
  // as both ends, as in "20 to 20".
  const Case cases[] = {
      {0, "abcd", 4, 4, false, nullopt},
      {0, "abcd", 10, nullopt, false, "Returning chars 0 to 3 from 10 total available"},
      {2, "abcd", 10, 300, false, "Returning chars 2 to 5 from 300 total available"},
      {6, "abcd", 10, 4, false, nullopt},  // the window's length decides, not its end
      {0, "abcd", 4, nullopt, true,
       "Returning chars 0 to 3 from unknown total available; more data may exist"},
      {-3, "ab", 10, nullopt, false, "Returning chars 0 to 1 from 10 total available"},
      {20, "", 10, nullopt, false, "Returning chars 20 to 20 from 10 total available"},
      {"", "", 0, nullopt, false, nullopt},
      {"zz", "a", 5, nullopt, false, "Returning chars 0 to 0 from 5 total available"},
      {0, "\xc3\xa9\xc3\xa9", 3, nullopt, false, "Returning chars 0 to 1 from 3 total available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start.dump() + " " + c.slice);
    EXPECT_EQ(_maybe_build_note_line(c.start, c.slice, c.full, c.remote, c.truncated), c.note);
  }
}

// The note, when present and non-empty, goes on its own line after the title. An empty note is
// left out, just like a missing one.
TEST(FetchRoutines, OutputShapes) {
  EXPECT_EQ(_format_output("https://a", "T", "body"), "URL: https://a\nTitle: T\n\nbody");
  EXPECT_EQ(_format_output("https://a", "T", "body", "note"),
            "URL: https://a\nTitle: T\nnote\n\nbody");
  EXPECT_EQ(_format_output("https://a", "T", "body", ""), "URL: https://a\nTitle: T\n\nbody");
  EXPECT_EQ(_error_output("", "", "Invalid or empty URL provided."),
            "URL: \nTitle: \n\nERROR: Invalid or empty URL provided.");
}

// Builds a socket address from text. Any colon makes it IPv6, and the other fields stay zeroed.
sockaddr_storage address(const char* text) {
  sockaddr_storage s{};
  if (std::string(text).find(':') == std::string::npos) {
    auto* in = reinterpret_cast<sockaddr_in*>(&s);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text, &in->sin_addr);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6->sin6_addr);
  }
  return s;
}

// Addresses in the 169.254 range, the fe80 to febf range, and the listed fd00 address are refused.
// An IPv4-mapped IPv6 address is judged by its IPv4 part, while loopback and the 10.x range are
// let through.
TEST(PageDownload, RefusedAddresses) {
  struct Case {
    const char* address;
    bool refused;
  };
  const Case cases[] = {
      {"169.254.169.254", true},   {"169.254.0.1", true},
      {"169.253.255.255", false},  {"127.0.0.1", false},
      {"10.0.0.1", false},         {"93.184.216.34", false},
      {"fe80::1", true},           {"febf::1", true},
      {"fec0::1", false},          {"::1", false},
      {"fd00:ec2::254", true},     {"::ffff:169.254.169.254", true},
      {"::ffff:127.0.0.1", false}, {"2001:db8::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const sockaddr_storage s = address(c.address);
    EXPECT_EQ(web::is_refused_address(reinterpret_cast<const sockaddr*>(&s)), c.refused);
  }
}

}  // namespace
}  // namespace zemble::testing
