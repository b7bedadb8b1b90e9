// The HTML-to-Markdown converter and the character-reference decoder.
#include "zemble/support/html_markdown.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zemble::testing {
namespace {

using web::html_to_markdown;
using web::html_unescape;

// Each case gives the whole Markdown text expected. Headings keep their level, runs of blank space
// shrink to one space, and empty emphasis disappears. Link targets have spaces encoded, and a link
// with a fragment-only or javascript target keeps only its text.
TEST(HtmlMarkdown, Cases) {
  struct Case {
    const char* name;
    std::string html, markdown;
  };
  // A data: image keeps only its alt text. A pipe inside a table cell is escaped, and a line break
  // in a cell becomes a space. Unclosed inline tags are closed at the block's end and opened again
  // in the next block.
  const Case cases[] = {
      {"headings and paragraphs",
       "<html><head><title>T</title></head><body><h1>Top &amp; more</h1><p>One\n  two</p>"
       "<h3>Sub</h3><p>Three</p></body></html>",
       "# Top & more\n\nOne two\n\n### Sub\n\nThree"},
      {"emphasis and links",
       "<p>A <b>bold</b>, <i> it </i>and <a href=\"/x y\">a link</a>. <strong> </strong>End</p>",
       "A **bold**, *it* and [a link](/x%20y). End"},
      {"links without a target keep their text",
       "<p><a href=\"#top\">top</a> <a href=\"JavaScript:go()\">js</a> <a>bare</a></p>",
       "top js bare"},
      {"images",
       "<p><img src=\"a.png\" alt=\"A pic\"> <img src=\"data:image/png;base64,xx\" "
       "alt=\"inline\"></p>",
       "![A pic](a.png) inline"},
      {"nested lists",
       "<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul><ol "
       "start=\"3\"><li>three</li><li>four</li></ol>",
       "- one\n- two\n  - inner\n\n3. three\n4. four"},
      {"quotes", "<blockquote><p>q1</p><p>q2</p></blockquote><p>after</p>",
       "> q1\n>\n> q2\n\nafter"},
      {"code", "<p>Call <code>f(`x`)</code></p><pre><code>a  b\n  c\n</code></pre>",
       "Call ``f(`x`)``\n\n```\na  b\n  c\n```"},
      {"breaks and rules", "<p>x<br>y<br><br>z</p><hr><p>w</p>", "x\ny\n\nz\n\n---\n\nw"},
      {"tables", "<table><tr><th>A</th><th>B|C</th></tr><tr><td>1</td><td>2<br>3</td></tr></table>",
       "| A | B\\|C |\n| --- | --- |\n| 1 | 2 3 |"},
      {"a one-column table is layout", "<table><tr><td>left <b>only</b></td></tr></table>",
       "left **only**"},
      {"dropped elements",
       "<script>alert(1)</script><style>p{}</style><p>kept</p><noscript>no</noscript>"
       "<div hidden>secret</div><iframe src=x></iframe><svg><text>s</text></svg>",
       "kept"},
      {"blocks", "<div>a</div><div>b</div><section><p>c</p></section>", "a\nb\n\nc"},
      {"malformed markup", "<p>open <b>bold <i>both</p><p>next",
       "open **bold *both***\n\n***next***"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html_to_markdown(c.html), c.markdown);
  }
}

TEST(HtmlMarkdown, DeepNesting) {
  // Deep, but within what the parser handles quickly: the walk must not recurse that deep.
  std::string html;
  // Here there are 1800 nested open elements, which must still convert. The 3000 bare divs below
  // go past the refusal limit, so the limit lies between the two.
  for (int i = 0; i < 900; ++i) html += "<div><span>";
  html += "deep text";
  EXPECT_EQ(html_to_markdown(html), "deep text");
  // Hostile depth is refused up front; scripts, comments and implied ends do not count.
  html.clear();
  for (int i = 0; i < 3000; ++i) html += "<div>";
  EXPECT_THROW(html_to_markdown(html), std::runtime_error);
  html = "<script>for (i = 0; i<n; i++) x = a<b;</script><!-- <div><div> -->";
  // These elements close themselves or end implicitly, so 5000 repeats never build up nesting
  // depth.
  for (int i = 0; i < 5000; ++i) html += "<p>para<li>item<br><img src=x><span>s</span>";
  EXPECT_NO_THROW(html_to_markdown(html));
}

// A name from the legacy set, such as copy or not, is decoded even without its semicolon, which is
// why "&notit;" keeps "it;". A name that is not known, or a lone ampersand, is left as it is.
TEST(HtmlMarkdown, Unescape) {
  struct Case {
    std::string in, out;
  };
  // The numeric references 128 and 0 do not decode to their own code points, as the expected bytes
  // show.
  const Case cases[] = {
      {"A &amp; B", "A & B"},
      {"&lt;script&gt;", "<script>"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&copy 2026", "\xc2\xa9 2026"},  // legacy reference without a semicolon
      {"&notit; &notin;", "\xc2\xacit; \xe2\x88\x89"},
      {"&#128;&#0;", "\xe2\x82\xac\xef\xbf\xbd"},
      {"&unknown; & alone", "&unknown; & alone"},
      {"a\r\n&amp;\rb", "a\r\n&\rb"},  // line breaks are kept as they are
      {"<b>&amp;</title>", "<b>&</title>"},
      {"no references", "no references"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_unescape(c.in), c.out);
  }
}

}  // namespace
}  // namespace zemble::testing
