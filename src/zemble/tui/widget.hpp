#pragma once
// Widgets: a tree of boxes laid out top to bottom, each with its own styles. Widgets draw into a
// CellGrid; the application owns the tree. All of this runs on the loop thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemble/support/task.hpp"
#include "zemble/tui/cell_grid.hpp"
#include "zemble/tui/events.hpp"
#include "zemble/tui/style.hpp"

namespace zemble::tui {

class App;

struct Spacing {
  int top = 0, right = 0, bottom = 0, left = 0;
  static Spacing all(int n) { return {n, n, n, n}; }
};

// How tall a widget is. Fill shares the height left over by the others (the output log);
// Auto follows the content; Fixed is `height` rows. Widths always fill the parent.
enum class HeightMode { Fill, Auto, Fixed };

struct Styles {
  HeightMode height_mode = HeightMode::Auto;
  int height = 0;                 // rows, for Fixed
  int min_height = 0;             // rows, padding included
  std::optional<int> max_height;  // rows, padding included; content beyond it scrolls or is cut
  Spacing padding;
  std::optional<Color> background;  // none: the parent's background shows through
  std::optional<Color> color;       // text colour; none: inherited
  double opacity = 1.0;             // below 1 the widget is drawn faded into its background
};

class Widget {
 public:
  explicit Widget(std::string id = {});
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  const std::string& id() const { return id_; }
  // The application this widget is mounted in; null before it is mounted.
  App* app() const { return app_; }
  Widget* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Widget>>& children() const { return children_; }
  // Adds a child (owned by this widget); mounted at once when this widget is.
  Widget& mount(std::unique_ptr<Widget> child);
  template <class T>
  T& mount_new(std::unique_ptr<T> child) {
    T& ref = *child;
    mount(std::move(child));
    return ref;
  }

  // Reading through styles() is free; changing it asks for a redraw.
  Styles& styles() {
    refresh();
    return styles_;
  }
  const Styles& styles() const { return styles_; }

  bool disabled() const { return disabled_; }
  // A disabled widget receives no keys or pastes (they go to its parent and the application).
  void set_disabled(bool d);
  bool can_focus() const { return can_focus_; }
  void set_can_focus(bool f) { can_focus_ = f; }
  // Gives this widget the keyboard focus. Before mounting, the focus is taken at mount time.
  void focus();
  bool has_focus() const;

  // Asks the application to draw the screen again on a coming loop turn (cheap; coalesced).
  void refresh();

  // Event hooks. Keys go to the focused widget first, then to each parent, then to the
  // application, until one stops the event. on_key runs before the widget's default handling
  // (see handle_default_key) and may prevent it.
  virtual Awaitable<void> on_key(KeyEvent& event);
  // The widget's own handling of a key when not prevented; returns true when it used the key
  // (the event is then stopped).
  virtual bool handle_default_key(KeyEvent& event);
  virtual void on_paste(PasteEvent& event);
  // The widget's own handling of a paste when not prevented; true when used (event stopped).
  virtual bool handle_default_paste(PasteEvent& event);
  // Mouse wheel over the widget: lines > 0 scrolls down. Returns true when used.
  virtual bool on_wheel(int lines);

  // Layout and drawing (called by the application and by containers).
  // Rows the content wants at `content_width` cells (inside the padding), before the min/max
  // limits. The default stacks the children's outer heights.
  virtual int content_height(int content_width) const;
  // Outer height at `width` for Auto and Fixed, min and max applied. Fill gives the same value
  // as Auto; containers decide how much a Fill child gets.
  int outer_height(int width) const;
  // Draws background, content and children into `region` of `grid`. `base` carries the
  // inherited colours.
  void paint(CellGrid& grid, const Region& region, const Style& base);
  // The region the widget was last drawn in (for mouse hit tests).
  const Region& last_region() const { return region_; }

 protected:
  // Draws the content into `content` (the region inside the padding). The default draws the
  // children top to bottom (the vertical layout).
  virtual void render_content(CellGrid& grid, const Region& content, const Style& base);
  void layout_children(CellGrid& grid, const Region& content, const Style& base);

 private:
  friend class App;
  void attach(App* app);
  std::string id_;
  App* app_ = nullptr;
  Widget* parent_ = nullptr;
  std::vector<std::unique_ptr<Widget>> children_;
  Styles styles_;
  bool disabled_ = false;
  bool can_focus_ = false;
  bool focus_on_mount_ = false;
  Region region_;
};

// A plain box for other widgets: padding, background, auto height and max height.
class Container : public Widget {
 public:
  explicit Container(std::string id = {}) : Widget(std::move(id)) {}
};

}  // namespace zemble::tui
