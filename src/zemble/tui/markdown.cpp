// Markdown to rows. md4c reports blocks and spans as callbacks; the renderer keeps a stack of
// containers (block quotes, lists, list items) that give each row its prefix, collects the inline
// text of the open paragraph, heading, code block or table cell as styled pieces, and wraps it
// when the block closes. Tables are collected whole and laid out when they close.
#include "zemble/tui/markdown.hpp"

#include <md4c.h>

#include <algorithm>
#include <string>

#include "zemble/tui/markdown_table.hpp"
#include "zemble/tui/text_layout.hpp"
#include "zemble/tui/utf8.hpp"

namespace zemble::tui {
namespace {

// One open block quote, list or list item; the stack of these, outermost first, gives every
// emitted row its prefix. The list fields are used by lists, while marker and first_row are used
// by items.
struct Container {
  enum Kind { Quote, List, Item };
  explicit Container(Kind k) : kind(k) {}
  Kind kind;
  bool ordered = false;
  bool tight = false;
  // The number the next item of an ordered list gets. It starts at the list's start value and is
  // incremented as each item opens.
  unsigned next_number = 1;
  char delim = '.';
  std::string marker;  // items: "• ", "3. "
  // emit_row clears this once the marker has been printed, so the item's later rows get blanks of
  // the marker's width instead.
  bool first_row = true;
};

// Cells collected while a table is open; in_head tells each new row whether it counts toward
// head_rows.
struct Table : TableCells {
  bool in_head = false;
};

// Receives md4c's callbacks through the lambdas in render_markdown and appends finished rows to
// `rows` as blocks close.
class Renderer {
 public:
  explicit Renderer(int width) : width_(std::max(1, width)) {}

  std::vector<StyledText> rows;

  // Blocks that start new text first flush pending inline text, so it is emitted with the
  // containers that were open when it was written. They then call gap() for the blank separator
  // row.
  int enter_block(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        flush_inline();
        gap();
        stack_.push_back(Container(Container::Quote));
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL: {
        flush_inline();
        Container c(Container::List);
        if (type == MD_BLOCK_OL) {
          auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
          c.ordered = true;
          c.tight = d->is_tight != 0;
          c.next_number = d->start;
          c.delim = d->mark_delimiter;
        } else {
          c.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
        }
        // A list nested inside an item gets no blank row before it; a list outside any item does.
        if (!in_item()) gap();
        stack_.push_back(c);
        break;
      }
      case MD_BLOCK_LI: {
        flush_inline();
        // The innermost container is expected to be the list that encloses this item.
        Container& list = stack_.back();
        Container item(Container::Item);
        if (list.ordered) {
          // Example: an ordered list starting at 3 with ')' gives markers "3) ", "4) ", and so on.
          item.marker = std::to_string(list.next_number++) + list.delim + " ";
        } else {
          item.marker = "• ";
        }
        auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        // A task mark of space shows an empty box, and any other mark shows a checked one.
        if (d && d->is_task) item.marker += (d->task_mark == ' ') ? "☐ " : "☑ ";
        // In a tight list, clearing need_gap_ drops the blank row the previous item asked for, so
        // its items sit on consecutive rows.
        if (list.tight)
          need_gap_ = false;
        else
          gap();
        stack_.push_back(item);
        break;
      }
      case MD_BLOCK_HR:
        flush_inline();
        gap();
        // The rule fills the width left after the prefixes, at least one cell.
        emit_row(StyledText(repeat("─", std::max(1, width_ - prefix_width())), "dim"));
        need_gap_ = true;
        break;
      case MD_BLOCK_H: {
        flush_inline();
        gap();
        unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        // Stays the base of current_style() until leave_block clears it.
        block_style_ = level == 1 ? "bold underline" : "bold";
        open_ = true;
        break;
      }
      case MD_BLOCK_CODE:
      case MD_BLOCK_HTML:
        flush_inline();
        gap();
        // While code_ is set, text() copies raw text into code_text_ with no styling; HTML blocks
        // are shown the same way.
        code_ = true;
        code_text_.clear();
        break;
      case MD_BLOCK_P:
        flush_inline();
        gap();
        open_ = true;
        break;
      case MD_BLOCK_TABLE:
        flush_inline();
        gap();
        // in_table_ makes flush_inline() a no-op and stops append() from setting open_, so cell
        // text waits in inline_ until the cell closes.
        table_ = Table();
        in_table_ = true;
        break;
      case MD_BLOCK_THEAD:
        table_.in_head = true;
        break;
      case MD_BLOCK_TBODY:
        table_.in_head = false;
        break;
      case MD_BLOCK_TR:
        // Rows opened inside the head are counted so that layout_table shows them bold.
        table_.rows.emplace_back();
        if (table_.in_head) ++table_.head_rows;
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        auto* d = static_cast<MD_BLOCK_TD_DETAIL*>(detail);
        // The column is the number of cells the current row already holds.
        std::size_t col = table_.rows.back().size();
        if (table_.align.size() <= col) table_.align.resize(col + 1, CellAlign::Left);
        // Alignment is taken only from the first row. Later rows can only widen `align`, with Left
        // for any new column.
        if (d && table_.rows.size() == 1)
          table_.align[col] = d->align == MD_ALIGN_RIGHT    ? CellAlign::Right
                              : d->align == MD_ALIGN_CENTER ? CellAlign::Center
                                                            : CellAlign::Left;
        // Each cell starts from empty inline text.
        inline_ = StyledText();
        inline_.pieces.clear();
        break;
      }
      default:
        break;
    }
    return 0;
  }

  int leave_block(MD_BLOCKTYPE type, void*) {
    switch (type) {
      case MD_BLOCK_QUOTE:
        flush_inline();
        stack_.pop_back();
        need_gap_ = true;
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        flush_inline();
        stack_.pop_back();
        need_gap_ = true;
        break;
      case MD_BLOCK_LI: {
        flush_inline();
        stack_.pop_back();
        // Whether the next block needs a blank row depends on the tightness of the list that
        // encloses the closed item.
        bool tight = !stack_.empty() && stack_.back().tight;
        need_gap_ = !tight;
        break;
      }
      case MD_BLOCK_H:
      case MD_BLOCK_P:
        flush_inline();
        block_style_.clear();
        need_gap_ = true;
        break;
      case MD_BLOCK_CODE:
      case MD_BLOCK_HTML: {
        code_ = false;
        std::string text = code_text_;
        // Dropping the final newline keeps the block from ending in an empty row.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        int avail = std::max(1, width_ - prefix_width());
        // The code text is wrapped to the width left after the prefixes, and every row gets the
        // container prefixes.
        for (auto& r : wrap_styled(StyledText(text, "code"), avail, 0, true))
          emit_row(std::move(r));
        need_gap_ = true;
        break;
      }
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        // The cell's collected text becomes the next cell of the current row.
        table_.rows.back().push_back(std::move(inline_));
        inline_ = StyledText();
        inline_.pieces.clear();
        break;
      case MD_BLOCK_TABLE:
        in_table_ = false;
        // The table is laid out only now, when every row and column width is known.
        render_table();
        need_gap_ = true;
        break;
      default:
        break;
    }
    return 0;
  }

  // Every span pushes exactly one entry on spans_, an empty one if it adds no style, so the pop in
  // leave_span stays matched.
  int enter_span(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM:
        spans_.push_back("italic");
        break;
      case MD_SPAN_STRONG:
        spans_.push_back("bold");
        break;
      case MD_SPAN_DEL:
        spans_.push_back("strike");
        break;
      case MD_SPAN_U:
        spans_.push_back("underline");
        break;
      case MD_SPAN_CODE:
        spans_.push_back("code");
        break;
      case MD_SPAN_A:
      case MD_SPAN_IMG: {
        const MD_ATTRIBUTE& a = type == MD_SPAN_A ? static_cast<MD_SPAN_A_DETAIL*>(detail)->href
                                                  : static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src;
        // Records the address and the byte length of the text so far, so leave_span can tell which
        // text the link showed.
        links_.push_back({std::string(a.text, a.size), inline_.plain().size()});
        spans_.push_back("");
        break;
      }
      default:
        spans_.push_back("");
        break;
    }
    return 0;
  }

  int leave_span(MD_SPANTYPE type, void*) {
    if (!spans_.empty()) spans_.pop_back();
    if ((type == MD_SPAN_A || type == MD_SPAN_IMG) && !links_.empty()) {
      Link l = links_.back();
      links_.pop_back();
      // The shown text is everything appended since the link opened.
      std::string shown = inline_.plain().substr(l.start);
      std::string target = l.href;
      if (target.rfind("mailto:", 0) == 0) target = target.substr(7);
      if (!l.href.empty() && shown != l.href && shown != target) append(" (" + l.href + ")", "dim");
    }
    return 0;
  }

  int text(MD_TEXTTYPE type, const MD_CHAR* p, MD_SIZE size) {
    std::string_view t(p, size);
    // Inside code blocks every text type is kept as written.
    if (code_) {
      code_text_.append(t);
      return 0;
    }
    switch (type) {
      case MD_TEXT_SOFTBR:
        // A soft line break joins lines with a space; a hard break keeps a newline in the text.
        append(" ", current_style());
        break;
      case MD_TEXT_BR:
        append("\n", current_style());
        break;
      case MD_TEXT_NULLCHAR:
        append("\xef\xbf\xbd", current_style());
        break;
      case MD_TEXT_ENTITY:
        append(decode_entity(t), current_style());
        break;
      default:
        append(std::string(t), current_style());
        break;
    }
    return 0;
  }

  void finish() { flush_inline(); }

 private:
  struct Link {
    std::string href;
    std::size_t start;
  };

  static std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(s);
    return out;
  }

  // Decodes the listed named entities and numeric forms; strtol stops at the ';'. Examples:
  // "&#233;" gives code point 233 as UTF-8, and "&#x41;" gives "A". Zero, out-of-range or unknown
  // entities are returned as written.
  static std::string decode_entity(std::string_view e) {
    if (e == "&amp;") return "&";
    if (e == "&lt;") return "<";
    if (e == "&gt;") return ">";
    if (e == "&quot;") return "\"";
    if (e == "&apos;") return "'";
    if (e == "&nbsp;") return " ";
    if (e.size() > 3 && e[1] == '#') {
      long cp = (e[2] == 'x' || e[2] == 'X')
                    ? std::strtol(std::string(e.substr(3)).c_str(), nullptr, 16)
                    : std::strtol(std::string(e.substr(2)).c_str(), nullptr, 10);
      if (cp > 0 && cp <= 0x10ffff) {
        std::string out;
        utf8_append(out, static_cast<char32_t>(cp));
        return out;
      }
    }
    return std::string(e);
  }

  bool in_item() const {
    for (const auto& c : stack_)
      if (c.kind == Container::Item) return true;
    return false;
  }

  std::string current_style() const {
    std::string s = block_style_;
    for (const auto& w : spans_) {
      if (w.empty()) continue;
      if (!s.empty()) s += ' ';
      s += w;
    }
    if (!links_.empty()) {
      if (!s.empty()) s += ' ';
      s += "link " + links_.back().href;  // "link" takes the rest of the name: keep it last
    }
    return s.empty() ? "default" : s;
  }

  // Text in the same style as the last piece extends that piece. Outside tables, any text marks
  // inline text as open, including text that arrives outside a paragraph or heading, so
  // flush_inline() will emit it.
  void append(std::string text, std::string style) {
    if (!in_table_) open_ = true;
    if (!inline_.pieces.empty() && inline_.pieces.back().style == style) {
      inline_.pieces.back().text += text;
    } else {
      inline_.pieces.push_back({std::move(text), std::move(style)});
    }
  }

  void gap() {
    // The blank row is added only if one was requested and a row already exists, so output never
    // starts with a blank row.
    if (need_gap_ && !rows.empty()) emit_row(StyledText(), true);
    need_gap_ = false;
  }

  int prefix_width() const {
    int w = 0;
    for (const auto& c : stack_) {
      // The width a quote's "▌ " bar takes.
      if (c.kind == Container::Quote) w += 2;
      if (c.kind == Container::Item) w += display_width(c.marker);
    }
    return w;
  }

  // Adds a row behind the prefixes of the open containers. The first row inside a list item
  // shows its marker; later rows are indented by the marker's width.
  void emit_row(StyledText row, bool blank = false) {
    StyledText out;
    out.pieces.clear();
    // Blank rows still get quote bars and item indentation, but they do not use up the item's
    // marker.
    for (auto& c : stack_) {
      if (c.kind == Container::Quote) {
        out.pieces.push_back({"▌ ", "dim"});
      } else if (c.kind == Container::Item) {
        if (c.first_row && !blank) {
          out.pieces.push_back({c.marker, "bold"});
          c.first_row = false;
        } else {
          out.pieces.push_back(
              {std::string(static_cast<std::size_t>(display_width(c.marker)), ' '), "default"});
        }
      }
    }
    // Empty pieces are dropped.
    for (auto& p : row.pieces)
      if (!p.text.empty()) out.pieces.push_back(std::move(p));
    // Rows end without trailing blanks, like wrapped text.
    while (!out.pieces.empty()) {
      // Trimming continues into earlier pieces while a piece becomes empty. Example: a blank row
      // inside a quote, "▌ ", ends as "▌".
      auto& t = out.pieces.back().text;
      while (!t.empty() && t.back() == ' ') t.pop_back();
      if (!t.empty()) break;
      out.pieces.pop_back();
    }
    rows.push_back(std::move(out));
  }

  void flush_inline() {
    // Nothing happens inside a table or when no text is open; text with no plain characters emits
    // no rows.
    if (in_table_ || !open_) return;
    open_ = false;
    StyledText text = std::move(inline_);
    inline_ = StyledText();
    inline_.pieces.clear();
    if (text.plain().empty()) return;
    int avail = std::max(1, width_ - prefix_width());
    for (auto& r : wrap_styled(text, avail, 0, true)) emit_row(std::move(r));
  }

  void render_table() {
    // layout_table raises the width to at least 1 when the prefixes leave none.
    for (auto& row : layout_table(table_, width_ - prefix_width())) emit_row(std::move(row));
  }

  int width_;
  std::vector<Container> stack_;
  std::vector<std::string> spans_;
  std::vector<Link> links_;
  StyledText inline_ = [] {
    StyledText t;
    t.pieces.clear();
    return t;
  }();
  std::string block_style_;
  // Inline text is pending for flush_inline().
  bool open_ = false;
  // The next block must be preceded by a blank row, added by gap().
  bool need_gap_ = false;
  bool code_ = false;
  std::string code_text_;
  bool in_table_ = false;
  Table table_;
};

}  // namespace

// The GitHub dialect is used, and each callback forwards to the Renderer passed as md4c's user
// data.
std::vector<StyledText> render_markdown(std::string_view markdown, int width) {
  Renderer r(width);
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_DIALECT_GITHUB;
  parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) {
    return static_cast<Renderer*>(u)->enter_block(t, d);
  };
  parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) {
    return static_cast<Renderer*>(u)->leave_block(t, d);
  };
  parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) {
    return static_cast<Renderer*>(u)->enter_span(t, d);
  };
  parser.leave_span = [](MD_SPANTYPE t, void* d, void* u) {
    return static_cast<Renderer*>(u)->leave_span(t, d);
  };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR* p, MD_SIZE s, void* u) {
    return static_cast<Renderer*>(u)->text(t, p, s);
  };
  std::string valid = utf8_valid(markdown);
  // If parsing fails, the rows produced so far are discarded and the whole text is wrapped as
  // plain text.
  if (md_parse(valid.data(), static_cast<MD_SIZE>(valid.size()), &parser, &r) != 0) {
    return wrap_styled(StyledText(valid), width, 0, true);
  }
  // Flushes inline text that no closing block has emitted.
  r.finish();
  // Even empty input yields one row.
  if (r.rows.empty()) r.rows.emplace_back();
  return std::move(r.rows);
}

}  // namespace zemble::tui
