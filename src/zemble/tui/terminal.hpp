#pragma once
// The real terminal behind an App (ncursesw). Internal to the widget layer: widgets never see it.
#include <memory>

#include "zemble/tui/cell_grid.hpp"
#include "zemble/tui/events.hpp"

namespace zemble::tui {

class Terminal {
 public:
  // Takes over the terminal on stdin/stdout: full screen, raw input with IXON off, bracketed
  // paste, mouse wheel reports and distinct modified keys on. Output written to stdout/stderr
  // while it lives is kept and printed when it is released. Throws std::runtime_error when
  // stdin or stdout is not a terminal. One at a time.
  Terminal();
  // Gives the terminal back (also done by fatal signal handlers).
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  Size size() const;
  // Call after SIGWINCH with the new size; the next present() redraws everything.
  void resized(Size size);
  // Copies the cells that changed since the last call to the screen.
  void present(const CellGrid& grid);
  // The descriptor to read input bytes from.
  int input_fd() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zemble::tui
