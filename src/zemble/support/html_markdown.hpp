#pragma once
// HTML to Markdown for the model's reading, on the gumbo HTML5 parser. Headings, paragraphs,
// lists, links, images, emphasis, code, quotes and tables become their Markdown forms; scripts,
// styles, the document head and embedded objects are dropped. Pure functions; any thread.
#include <string>
#include <string_view>

namespace zemble::web {

// The Markdown of the HTML document `html` (UTF-8; invalid bytes read as U+FFFD). Never returns
// more blank lines than one between blocks; no leading or trailing blank lines. Throws
// std::runtime_error when the markup nests thousands of elements deep (which would take the parser
// minutes) or the parser gives up (out of memory).
std::string html_to_markdown(std::string_view html);

// `text` with its HTML character references (named, decimal, hexadecimal) replaced by the HTML5
// rules, everything else unchanged. Throws std::runtime_error when the parser gives up.
std::string html_unescape(std::string_view text);

}  // namespace zemble::web
