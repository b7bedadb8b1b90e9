/*
 * Implements the widget tree. Mounting attaches children to the application recursively, a focus
 * request made before attachment waits until mount, and redraw requests go to the App.
 * outer_height resolves a widget's rows from its height mode, padding and min/max limits. paint
 * fills the background, draws the content inside the padding (by default through layout_children),
 * then fades the cells for opacity.
 */
#include "zemble/tui/widget.hpp"

#include <algorithm>

#include "zemble/tui/app.hpp"

namespace zemble::tui {

Widget::Widget(std::string id) : id_(std::move(id)) {}

Widget::~Widget() {
  // Clears the focus rather than leave it on a widget being destroyed.
  if (app_ && app_->focused() == this) app_->set_focus(nullptr);
}

Widget& Widget::mount(std::unique_ptr<Widget> child) {
  // If this widget is not attached yet, the child is attached later through the recursion in
  // attach.
  child->parent_ = this;
  Widget& ref = *child;
  children_.push_back(std::move(child));
  if (app_) {
    ref.attach(app_);
    refresh();
  }
  return ref;
}

void Widget::attach(App* app) {
  app_ = app;
  for (auto& c : children_) c->attach(app);
  // Deferred focus is taken once, after the whole subtree has the app.
  if (focus_on_mount_) {
    focus_on_mount_ = false;
    app->set_focus(this);
  }
}

void Widget::set_disabled(bool d) {
  if (disabled_ != d) {
    disabled_ = d;
    refresh();
  }
}

void Widget::focus() {
  if (app_) {
    app_->set_focus(this);
  } else {
    focus_on_mount_ = true;
  }
}

bool Widget::has_focus() const { return app_ && app_->focused() == this; }

void Widget::refresh() {
  if (app_) app_->refresh();
}

Awaitable<void> Widget::on_key(KeyEvent&) { co_return; }
bool Widget::handle_default_key(KeyEvent&) { return false; }
void Widget::on_paste(PasteEvent&) {}
bool Widget::handle_default_paste(PasteEvent&) { return false; }
bool Widget::on_wheel(int) { return false; }

int Widget::content_height(int content_width) const {
  int h = 0;
  for (const auto& c : children_) h += c->outer_height(content_width);
  return h;
}

int Widget::outer_height(int width) const {
  const Styles& s = styles_;
  int h;
  if (s.height_mode == HeightMode::Fixed) {
    h = s.height;
  } else {
    // Max is applied before min, so min wins when they conflict. Example: content 10 plus padding
    // 2 with max 8 gives 8.
    int inner = std::max(0, width - s.padding.left - s.padding.right);
    h = content_height(inner) + s.padding.top + s.padding.bottom;
  }
  if (s.max_height) h = std::min(h, *s.max_height);
  h = std::max(h, s.min_height);
  return std::max(h, 0);
}

void Widget::paint(CellGrid& grid, const Region& region, const Style& base) {
  region_ = region;
  if (region.empty()) return;
  Style eff = base;
  if (styles_.background) eff.bg = *styles_.background;
  if (styles_.color) eff.fg = *styles_.color;
  // Only a widget with its own background fills its region; otherwise the parent's cells show
  // through.
  if (styles_.background) {
    Style fill;
    fill.fg = eff.fg;
    fill.bg = eff.bg;
    grid.fill(region, fill);
  }
  const Spacing& p = styles_.padding;
  Region content{region.x + p.left, region.y + p.top, region.width - p.left - p.right,
                 region.height - p.top - p.bottom};
  // The content region is clipped to the widget's region before drawing.
  if (!content.empty()) render_content(grid, content.intersect(region), eff);
  if (styles_.opacity < 1.0) {
    // Fade towards the parent's background, as a half-transparent box over it would look.
    std::uint32_t under = to_rgb(base.bg, 0x000000);
    // Clipped to the grid so at() stays in range.
    Region r = region.intersect({0, 0, grid.width(), grid.height()});
    for (int y = r.y; y < r.bottom(); ++y) {
      for (int x = r.x; x < r.right(); ++x) {
        Cell& c = grid.at(x, y);
        c.style.fg = Color::rgb(blend_rgb(under, to_rgb(c.style.fg, 0xffffff), styles_.opacity));
        c.style.bg = Color::rgb(blend_rgb(under, to_rgb(c.style.bg, under), styles_.opacity));
      }
    }
  }
}

void Widget::render_content(CellGrid& grid, const Region& content, const Style& base) {
  layout_children(grid, content, base);
}

void Widget::layout_children(CellGrid& grid, const Region& content, const Style& base) {
  std::vector<int> heights(children_.size(), 0);
  int fixed = 0, fills = 0;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]->styles_.height_mode == HeightMode::Fill) {
      ++fills;
    } else {
      heights[i] = children_[i]->outer_height(content.width);
      fixed += heights[i];
    }
  }
  // Fill children share what is left, in order. With 10 rows and three Fill children they get 3, 3
  // and 4; rows a max_height withholds go to later Fill children.
  int rest = std::max(0, content.height - fixed);
  for (std::size_t i = 0; i < children_.size() && fills > 0; ++i) {
    if (children_[i]->styles_.height_mode != HeightMode::Fill) continue;
    int share = rest / fills;
    const Styles& s = children_[i]->styles_;
    if (s.max_height) share = std::min(share, *s.max_height);
    heights[i] = share;
    rest -= share;
    --fills;
  }
  int y = content.y;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    // Children below the content get an empty region at their y, so hit tests find nothing there.
    Region r = Region{content.x, y, content.width, heights[i]}.intersect(content);
    if (heights[i] > 0 && !r.empty())
      children_[i]->paint(grid, r, base);
    else
      children_[i]->region_ = {content.x, y, 0, 0};
    y += heights[i];
  }
}

}  // namespace zemble::tui
