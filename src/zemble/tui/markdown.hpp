#pragma once
// Markdown (CommonMark with tables and strikethrough, parsed by md4c) rendered to styled rows.
#include <string_view>
#include <vector>

#include "zemble/tui/styled_text.hpp"

namespace zemble::tui {

// Renders `markdown` into rows of at most `width` cells, ready to show. Headings are bold (level 1
// also underlined), emphasis italic, strong bold, inline code and code blocks in the "code" look,
// lists with "•" or numbers and hanging indents, block quotes with a "▌ " bar, rules as a line,
// tables with box-drawing borders, links as the link text (style "link <address>") followed by
// " (<address>)" when the address differs from the text. Blocks are separated by one empty row.
// Never throws; text md4c cannot parse is shown as plain text.
std::vector<StyledText> render_markdown(std::string_view markdown, int width);

}  // namespace zemble::tui
