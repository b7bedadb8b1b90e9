#include "zemble/support/html_markdown.hpp"

#include <gumbo.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

// The converter walks gumbo's tree once and writes Markdown as it goes. Line prefixes (quote
// markers, list indentation) are written lazily at the first text of each line, so blocks nested
// in quotes and lists come out right without a second pass. Inline markers whose content turns out
// empty are taken back, so "<b> </b>" leaves nothing behind.

namespace zemble::web {
namespace {

struct OutputDeleter {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};
using Output = std::unique_ptr<GumboOutput, OutputDeleter>;

Output parse(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are not reported to anyone; do not record them
  Output out(gumbo_parse_with_options(&options, html.data(), html.size()));
  if (!out) throw std::runtime_error("The HTML parser failed");
  return out;
}

// Past this nesting the rest of a subtree is written as plain text, so a hostile page cannot
// exhaust the worker's stack.
constexpr int kMaxDepth = 400;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

const char* attr(const GumboNode* n, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
  return a ? a->value : nullptr;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Link targets in Markdown end at a blank or a parenthesis.
std::string link_target(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c == ' ')
      out += "%20";
    else if (c == '(')
      out += "%28";
    else if (c == ')')
      out += "%29";
    else if (c != '\n' && c != '\r' && c != '\t')
      out += c;
  }
  return out;
}

std::size_t longest_run(std::string_view s, char c) {
  std::size_t best = 0, run = 0;
  for (char x : s) {
    run = x == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// The concatenated text of a subtree (line breaks for <br>), without recursion.
void collect_text(const GumboNode* root, std::string& out) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
        n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
    } else if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
      if (n->v.element.tag == GUMBO_TAG_BR) out += '\n';
      const GumboVector& kids = n->v.element.children;
      for (unsigned i = kids.length; i > 0; --i)
        stack.push_back(static_cast<const GumboNode*>(kids.data[i - 1]));
    }
  }
}

bool dropped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_TITLE:
      return true;
    default:
      return false;
  }
}

// Containers that start on a line of their own.
bool line_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_BODY:
      return true;
    default:
      return false;
  }
}

class Renderer {
 public:
  explicit Renderer(std::size_t reserve = 0) { out_.reserve(reserve); }

  std::string take() {
    while (!out_.empty() && (is_space(out_.back()))) out_.pop_back();
    return std::move(out_);
  }

  void node(const GumboNode* n, int depth) {
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        text(n->v.text.text);
        return;
      case GUMBO_NODE_DOCUMENT:
        children(n, depth);
        return;
      case GUMBO_NODE_ELEMENT:
        element(n, depth);
        return;
      default:  // comments, templates
        return;
    }
  }

 private:
  void children(const GumboNode* n, int depth) {
    const GumboVector& kids =
        n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i)
      node(static_cast<const GumboNode*>(kids.data[i]), depth + 1);
  }

  void element(const GumboNode* n, int depth) {
    const GumboTag tag = n->v.element.tag;
    if (dropped(tag) || attr(n, "hidden")) return;
    if (depth > kMaxDepth) {
      std::string flat;
      collect_text(n, flat);
      text(flat);
      return;
    }
    switch (tag) {
      case GUMBO_TAG_P:
        block(2);
        children(n, depth);
        block(2);
        return;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        block(2);
        const std::size_t mark = open(std::string(tag - GUMBO_TAG_H1 + 1, '#') + " ");
        children(n, depth);
        close(mark, "");
        block(2);
        return;
      }
      case GUMBO_TAG_BR:
        line_break();
        return;
      case GUMBO_TAG_HR:
        block(2);
        literal_line("---");
        block(2);
        return;
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG:
        wrap(n, depth, "**");
        return;
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM:
        wrap(n, depth, "*");
        return;
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE:
      case GUMBO_TAG_DEL:
        wrap(n, depth, "~~");
        return;
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
      case GUMBO_TAG_TT:
        inline_code(n);
        return;
      case GUMBO_TAG_PRE:
        code_block(n);
        return;
      case GUMBO_TAG_A:
        link(n, depth);
        return;
      case GUMBO_TAG_IMG:
        image(n);
        return;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        list(n, depth);
        return;
      case GUMBO_TAG_LI:
        item(n, depth, "- ");
        return;
      case GUMBO_TAG_BLOCKQUOTE: {
        block(2);
        const std::size_t saved = prefix_.size();
        prefix_ += "> ";
        children(n, depth);
        prefix_.resize(saved);
        block(2);
        return;
      }
      case GUMBO_TAG_TABLE:
        table(n, depth);
        return;
      default:
        break;
    }
    if (line_block(tag)) {
      block(1);
      children(n, depth);
      block(1);
    } else {
      children(n, depth);
    }
  }

  // --- writing ---

  // Every write of content goes through here: pending line breaks first (with the prefix in
  // effect now, so a quote's last blank line does not carry its marker), then the line's prefix.
  void start_line() {
    while (newlines_ < want_) newline();
    want_ = 0;
    item_open_ = false;
    if (line_start_) {
      out_ += prefix_;
      line_start_ = false;
    }
  }
  // Inline text: runs of HTML white space become one blank, none at a line start.
  void text(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (is_space(s[i])) {
        if (!line_start_ && !after_open_ && want_ == 0) pending_space_ = true;
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < s.size() && !is_space(s[j])) ++j;
      put(s.substr(i, j - i));
      i = j;
    }
  }
  void put(std::string_view s) {
    start_line();
    if (pending_space_) out_ += ' ';
    pending_space_ = false;
    after_open_ = false;
    out_ += s;
    newlines_ = 0;
  }
  // Writes an opening marker; returns where it began so close() can take it back.
  std::size_t open(std::string_view marker) {
    start_line();
    if (pending_space_) out_ += ' ';
    pending_space_ = false;
    const std::size_t at = out_.size();
    out_ += marker;
    after_open_ = true;
    newlines_ = 0;
    return at;
  }
  // Closes what open() began; drops the marker when nothing was written after it.
  void close(std::size_t mark, std::string_view marker,
             std::size_t opened_len = std::string::npos) {
    const std::size_t len = opened_len == std::string::npos ? marker.size() : opened_len;
    if (after_open_ || out_.size() <= mark + len) {
      out_.resize(mark);
      after_open_ = false;
      return;
    }
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    out_ += marker;
  }
  void newline() {
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\t')) out_.pop_back();
    if (newlines_ >= 1) {  // a blank line inside a quote keeps the quote's markers
      std::string_view p = prefix_;
      while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
      if (p.find_first_not_of(' ') == std::string_view::npos) p = {};
      out_ += p;
    }
    out_ += '\n';
    ++newlines_;
    line_start_ = true;
    pending_space_ = false;
    after_open_ = false;
  }
  // Ends the current block with at least `lines` line breaks (2: a blank line), written lazily.
  void block(int lines) {
    pending_space_ = false;
    if (out_.empty() || item_open_) return;
    want_ = std::max(want_, lines);
  }
  void line_break() {
    if (out_.empty()) return;
    want_ = std::min(2, std::max(want_, newlines_) + 1);
  }
  void literal_line(std::string_view s) {
    start_line();
    after_open_ = false;
    out_ += s;
    newlines_ = 0;
  }

  // --- elements ---

  void wrap(const GumboNode* n, int depth, std::string_view marker) {
    const std::size_t mark = open(marker);
    children(n, depth);
    close(mark, marker);
  }

  void inline_code(const GumboNode* n) {
    std::string raw;
    collect_text(n, raw);
    std::string code;
    bool gap = false;
    for (char c : raw) {
      if (is_space(c)) {
        gap = !code.empty();
      } else {
        if (gap) code += ' ';
        gap = false;
        code += c;
      }
    }
    if (code.empty()) return;
    const std::string fence(longest_run(code, '`') + 1, '`');
    const bool pad = code.front() == '`' || code.back() == '`';
    put(fence + (pad ? " " : "") + code + (pad ? " " : "") + fence);
  }

  void code_block(const GumboNode* n) {
    std::string code;
    collect_text(n, code);
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
    block(2);
    const std::string fence(std::max<std::size_t>(3, longest_run(code, '`') + 1), '`');
    literal_line(fence);
    std::size_t start = 0;
    while (start <= code.size()) {
      const std::size_t end = std::min(code.find('\n', start), code.size());
      newline_raw();
      literal_line(std::string_view(code).substr(start, end - start));
      start = end + 1;
    }
    newline_raw();
    literal_line(fence);
    block(2);
  }
  // A line break inside a code block: no trimming, no blank-line handling.
  void newline_raw() {
    out_ += '\n';
    line_start_ = true;
  }

  void link(const GumboNode* n, int depth) {
    const char* href = attr(n, "href");
    std::string_view target = href ? std::string_view(href) : std::string_view();
    while (!target.empty() && is_space(target.front())) target.remove_prefix(1);
    if (target.empty() || target.front() == '#' || starts_with_nocase(target, "javascript:")) {
      children(n, depth);
      return;
    }
    const std::size_t mark = open("[");
    children(n, depth);
    close(mark, "](" + link_target(target) + ")", 1);
  }

  void image(const GumboNode* n) {
    const char* alt = attr(n, "alt");
    const char* src = attr(n, "src");
    std::string label;
    if (alt) {
      Renderer r;
      r.text(alt);
      label = r.take();
    }
    std::string_view source = src ? std::string_view(src) : std::string_view();
    if (source.empty() || starts_with_nocase(source, "data:")) {
      if (!label.empty()) text(label);
      return;
    }
    put("![" + label + "](" + link_target(source) + ")");
  }

  void list(const GumboNode* n, int depth) {
    block(prefix_.empty() || list_depth_ == 0 ? 2 : 1);
    ++list_depth_;
    long number = 1;
    if (const char* start = attr(n, "start")) number = std::strtol(start, nullptr, 10);
    const bool ordered = n->v.element.tag == GUMBO_TAG_OL;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
      if (kid->type == GUMBO_NODE_ELEMENT && kid->v.element.tag == GUMBO_TAG_LI) {
        item(kid, depth + 1, ordered ? std::to_string(number++) + ". " : std::string("- "));
      } else {
        node(kid, depth + 1);
      }
    }
    --list_depth_;
    block(list_depth_ == 0 ? 2 : 1);
  }

  void item(const GumboNode* n, int depth, const std::string& marker) {
    block(1);
    start_line();
    out_ += marker;
    newlines_ = 0;
    item_open_ = true;  // the item's first block starts right after the marker
    const std::size_t saved = prefix_.size();
    prefix_.append(marker.size(), ' ');
    children(n, depth);
    prefix_.resize(saved);
    block(1);
  }

  std::string cell_text(const GumboNode* cell, int depth) {
    Renderer r;
    r.children(cell, depth);
    std::string raw = r.take();
    std::string out;
    out.reserve(raw.size());
    bool gap = false;
    for (char c : raw) {
      if (c == '\n') {
        gap = !out.empty();
        continue;
      }
      if (gap) out += ' ';
      gap = false;
      if (c == '|') out += '\\';
      out += c;
    }
    return out;
  }

  void rows_of(const GumboNode* n, std::vector<const GumboNode*>& rows) {
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
      if (kid->type != GUMBO_NODE_ELEMENT) continue;
      const GumboTag t = kid->v.element.tag;
      if (t == GUMBO_TAG_TR)
        rows.push_back(kid);
      else if (t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TBODY || t == GUMBO_TAG_TFOOT)
        rows_of(kid, rows);
    }
  }

  void table(const GumboNode* n, int depth) {
    std::vector<const GumboNode*> rows;
    rows_of(n, rows);
    std::vector<std::vector<const GumboNode*>> cells;
    std::size_t columns = 0;
    for (const GumboNode* row : rows) {
      auto& line = cells.emplace_back();
      const GumboVector& kids = row->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
        if (kid->type == GUMBO_NODE_ELEMENT &&
            (kid->v.element.tag == GUMBO_TAG_TD || kid->v.element.tag == GUMBO_TAG_TH))
          line.push_back(kid);
      }
      columns = std::max(columns, line.size());
    }
    block(2);
    if (columns <= 1) {  // a layout table: its cells are ordinary blocks
      for (const auto& line : cells)
        for (const GumboNode* cell : line) {
          block(1);
          children(cell, depth + 1);
          block(1);
        }
      block(2);
      return;
    }
    bool header = true;
    for (const auto& line : cells) {
      if (line.empty()) continue;
      std::string row = "|";
      for (std::size_t i = 0; i < columns; ++i)
        row += " " + (i < line.size() ? cell_text(line[i], depth + 2) : std::string()) + " |";
      block(1);
      literal_line(row);
      if (header) {
        std::string rule = "|";
        for (std::size_t i = 0; i < columns; ++i) rule += " --- |";
        block(1);
        literal_line(rule);
        header = false;
      }
    }
    block(2);
  }

  std::string out_;
  std::string prefix_;      // written at the start of every line: quote markers, list indents
  bool line_start_ = true;  // the current line has nothing yet, not even its prefix
  bool pending_space_ = false;
  bool after_open_ = false;  // right after an opening marker: leading blanks are dropped
  int newlines_ = 0;         // line breaks at the end of out_
  int want_ = 0;             // line breaks owed before the next content
  bool item_open_ = false;   // a list marker was just written
  int list_depth_ = 0;
};

const GumboNode* find_title(const GumboNode* root) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    if (n->v.element.tag == GUMBO_TAG_TITLE) return n;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = kids.length; i > 0; --i)
      stack.push_back(static_cast<const GumboNode*>(kids.data[i - 1]));
  }
  return nullptr;
}

// One piece without CR or NUL (which the parser would rewrite): every "<" is escaped so the
// piece stays one run of title text whatever it holds, and the parser's reference decoding does
// the rest.
std::string unescape_piece(std::string_view piece) {
  if (piece.find('&') == std::string_view::npos) return std::string(piece);
  std::string doc = "<title>";
  doc.reserve(piece.size() + 32);
  for (char c : piece) {
    if (c == '<')
      doc += "&lt;";
    else
      doc += c;
  }
  doc += "</title>";
  Output out = parse(doc);
  std::string text;
  if (const GumboNode* title = find_title(out->root)) collect_text(title, text);
  return text;
}

bool name_in(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (name.size() == n.size() && ::strncasecmp(name.data(), n.data(), n.size()) == 0) return true;
  return false;
}

// The deepest nesting the markup asks for, roughly: start tags minus end tags, leaving out void
// elements, self-closed tags, elements whose end is implied by the next one, comments and the
// text of scripts and styles. The parser's time grows with the square of the nesting, so markup
// far deeper than any real page is refused before parsing.
std::size_t rough_depth(std::string_view html) {
  std::size_t depth = 0, deepest = 0, i = 0;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = i + 1 < html.size() && html[i + 1] == '/';
    std::size_t j = i + (closing ? 2 : 1);
    if (j >= html.size() || !letter(html[j])) {
      ++i;
      continue;
    }
    const std::size_t name_start = j;
    while (j < html.size() && (letter(html[j]) || (html[j] >= '0' && html[j] <= '9'))) ++j;
    const std::string_view name = html.substr(name_start, j - name_start);
    const std::size_t gt = html.find('>', j);
    if (gt == std::string_view::npos) break;
    i = gt + 1;
    if (name_in(name,
                {"area",  "base",  "br",       "col",    "embed", "hr",     "img",      "input",
                 "link",  "meta",  "param",    "source", "track", "wbr",    "p",        "li",
                 "td",    "th",    "tr",       "dt",     "dd",    "option", "optgroup", "thead",
                 "tbody", "tfoot", "colgroup", "rp",     "rt"}))
      continue;
    if (closing) {
      if (depth > 0) --depth;
      continue;
    }
    if (html[gt - 1] == '/') continue;
    if (name_in(name, {"script", "style"})) {
      const std::string end = "</" + std::string(name);
      std::size_t k = i;
      while (k < html.size() && !starts_with_nocase(html.substr(k), end)) {
        k = html.find('<', k + 1);
        if (k == std::string_view::npos) k = html.size();
      }
      i = k;
      continue;
    }
    deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

// Past this nesting a page is not converted (the caller keeps its text).
constexpr std::size_t kMaxNesting = 2000;

}  // namespace

std::string html_to_markdown(std::string_view html) {
  if (rough_depth(html) > kMaxNesting) throw std::runtime_error("The HTML is nested too deeply");
  Output out = parse(html);

  Renderer r(html.size() / 2);
  r.node(out->document, 0);
  return r.take();
}

std::string html_unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find_first_of(std::string_view("\r\0", 2), start);
    out += unescape_piece(text.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos) break;
    out += text[cut];
    start = cut + 1;
  }
  return out;
}

}  // namespace zemble::web
