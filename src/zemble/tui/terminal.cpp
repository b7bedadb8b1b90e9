// The ncursesw backend. ncurses owns the screen and its output buffering; we read input bytes
// ourselves (the key decoder is ours), so ncurses' keypad handling stays off. While the UI runs,
// file descriptors 1 and 2 point at private temporary files, so stray writes by anyone cannot
// scribble over the screen; their contents are replayed to the real descriptors on release.
#include "zemble/tui/terminal.hpp"

#include <curses.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "zemble/tui/utf8.hpp"

namespace zemble::tui {
namespace {

// kEmergencyReset begins with the same sequences as kDisableModes and adds more, because it runs
// where ncurses' endwin cannot be called.
constexpr char kEnableModes[] = "\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b[>4;1m\x1b[>1u";
constexpr char kDisableModes[] = "\x1b[<u\x1b[>4m\x1b[?1006l\x1b[?1000l\x1b[?2004l";
constexpr char kEmergencyReset[] =
    "\x1b[<u\x1b[>4m\x1b[?1006l\x1b[?1000l\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?1049l\r\n";

// State the fatal-signal handler needs: plain globals, touched only with async-signal-safe calls.
struct SignalState {
  // Set to 1 only at the very end of the constructor, after every other field is filled, so the
  // handler never acts on half-set descriptors.
  volatile sig_atomic_t active = 0;
  int tty_out = -1;
  int saved_out = -1, saved_err = -1;
  int capture_out = -1, capture_err = -1;
  int stdin_flags = -1;
  termios original{};
};
SignalState g_sig;
const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS,  SIGFPE, SIGILL,
                             SIGTERM, SIGHUP,  SIGQUIT, SIGINT};
// The handlers that were in place before, indexed like kFatalSignals; release puts them back.
struct sigaction g_old_actions[std::size(kFatalSignals)];

// Loops because write can accept fewer bytes than asked; it stops at the first call that returns
// zero or fails.
void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void replay(int from, int to) {
  if (from < 0 || to < 0) return;
  ::lseek(from, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(from, buf, sizeof buf)) > 0) write_all(to, buf, static_cast<std::size_t>(n));
}

// Gives the terminal back without ncurses: safe inside a signal handler and at exit().
void emergency_restore() {
  // Clearing `active` first makes the restore run at most once, whether reached from a signal,
  // exit or quick_exit; once release has cleared it, this does nothing.
  if (g_sig.active) {
    g_sig.active = 0;
    write_all(g_sig.tty_out, kEmergencyReset, sizeof kEmergencyReset - 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_sig.original);
    if (g_sig.stdin_flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, g_sig.stdin_flags);
    if (g_sig.saved_out >= 0) ::dup2(g_sig.saved_out, STDOUT_FILENO);
    if (g_sig.saved_err >= 0) ::dup2(g_sig.saved_err, STDERR_FILENO);
    replay(g_sig.capture_out, STDOUT_FILENO);
    replay(g_sig.capture_err, STDERR_FILENO);
  }
}

// After restoring, the default action is put back and the signal raised again, so the process ends
// as that signal would have ended it.
void on_fatal_signal(int sig) {
  emergency_restore();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

int capture_file() {
  char path[] = "/tmp/zemble-output-XXXXXX";
  int fd = ::mkstemp(path);
  // Unlinking at once leaves a nameless file that vanishes when its last descriptor closes; on
  // failure -1 comes back and that stream is left uncaptured.
  if (fd >= 0) ::unlink(path);
  return fd;
}

void ensure_utf8_locale() {
  // The empty name takes the locale from the environment; when that name shows no UTF-8 encoding,
  // LC_CTYPE falls back to C.UTF-8.
  const char* cur = std::setlocale(LC_CTYPE, "");
  std::string name = cur ? cur : "";
  if (name.find("UTF-8") == std::string::npos && name.find("utf8") == std::string::npos &&
      name.find("UTF8") == std::string::npos && name.find("utf-8") == std::string::npos) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

// Nearest ncurses colour number for a colour; -1 is the terminal's default.
int curses_color(Color c) {
  if (c.is_default()) return -1;
  int colors = COLORS;
  // An indexed colour the terminal has is used as is; anything else is matched by its RGB value.
  if (c.kind == Color::Kind::Indexed && static_cast<int>(c.value) < colors)
    return static_cast<int>(c.value);
  std::uint32_t rgb = to_rgb(c, 0);
  int limit = colors >= 256 ? 256 : (colors >= 16 ? 16 : 8);
  int best = 0;
  long best_d = -1;
  int r = static_cast<int>((rgb >> 16) & 0xff), g = static_cast<int>((rgb >> 8) & 0xff),
      b = static_cast<int>(rgb & 0xff);
  // The 16 system colours vary between terminals: prefer the cube and the grey ramp when there.
  for (int i = limit == 256 ? 16 : 0; i < limit; ++i) {
    std::uint32_t v = to_rgb(Color::indexed(i), 0);
    int dr = r - static_cast<int>((v >> 16) & 0xff), dg = g - static_cast<int>((v >> 8) & 0xff),
        db = b - static_cast<int>(v & 0xff);
    // Weighted squared distance, green counted most and blue least; the first of equally near
    // entries is kept.
    long d = 3L * dr * dr + 4L * dg * dg + 2L * db * db;
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

struct Terminal::Impl {
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  int in_fd = -1;
  int tty_out = -1;
  int saved_out = -1, saved_err = -1;
  int capture_out = -1, capture_err = -1;
  termios original{};
  int stdin_flags = -1;
  CellGrid shown;
  bool released = false;
  // Nearest palette entry of each colour seen: the search is too slow to repeat for every cell.
  std::unordered_map<std::uint64_t, int> palette;

  int color(Color c) {
    // Kind in the high bits and value in the low 32, so indexed 1 and RGB 0x000001 get separate
    // entries.
    auto key = (static_cast<std::uint64_t>(c.kind) << 32) | c.value;
    auto [it, added] = palette.try_emplace(key, 0);
    if (added) it->second = curses_color(c);
    return it->second;
  }

  void release() {
    if (released) return;
    released = true;
    // Cleared first so a fatal signal arriving during release does not run emergency_restore over
    // a half-released terminal.
    g_sig.active = 0;
    write_all(tty_out, kDisableModes, sizeof kDisableModes - 1);
    if (screen) {
      endwin();
      delscreen(screen);
      screen = nullptr;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &original);
    // The input reader made the shared open file non-blocking; the shell expects it blocking.
    if (stdin_flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, stdin_flags);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
      ::sigaction(kFatalSignals[i], &g_old_actions[i], nullptr);
    // Flushed while descriptors 1 and 2 still point at the capture files, so buffered output is
    // replayed with the rest, in order.
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_out >= 0) ::dup2(saved_out, STDOUT_FILENO);
    if (saved_err >= 0) ::dup2(saved_err, STDERR_FILENO);
    replay(capture_out, STDOUT_FILENO);
    replay(capture_err, STDERR_FILENO);
    for (int fd : {capture_out, capture_err, saved_out, saved_err})
      if (fd >= 0) ::close(fd);
    // Closing `out` also closes tty_out, which fdopen handed over to it; `in` closes its own
    // duplicate of stdin.
    if (out) std::fclose(out);
    if (in) std::fclose(in);
    if (in_fd >= 0) ::close(in_fd);
  }
};

Terminal::Terminal() : impl_(std::make_unique<Impl>()) {
  // Checked before anything is changed, so this throw leaves the terminal as it was.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("the full-screen interface needs a terminal on stdin and stdout");
  Impl& m = *impl_;
  ensure_utf8_locale();
  ::tcgetattr(STDIN_FILENO, &m.original);
  m.stdin_flags = ::fcntl(STDIN_FILENO, F_GETFL);
  // Pending stdio output reaches the terminal before the descriptors are duplicated and later
  // redirected.
  std::fflush(stdout);
  std::fflush(stderr);
  // tty_out feeds ncurses through `out` and still reaches the terminal after redirection;
  // saved_out is the separate copy that release puts back on descriptor 1.
  m.tty_out = ::dup(STDOUT_FILENO);
  m.saved_out = ::dup(STDOUT_FILENO);
  m.saved_err = ::dup(STDERR_FILENO);
  // in_fd is what input_fd returns to the key decoder; ncurses reads through its own duplicate in
  // `in`.
  m.in_fd = ::dup(STDIN_FILENO);
  m.out = ::fdopen(m.tty_out, "w");
  m.in = ::fdopen(::dup(STDIN_FILENO), "r");
  m.screen = newterm(nullptr, m.out, m.in);
  if (!m.screen) {
    // release frees whatever has been opened so far before the throw.
    m.release();
    throw std::runtime_error("cannot start the terminal interface (TERM not usable)");
  }
  set_term(m.screen);
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  intrflush(stdscr, FALSE);
  leaveok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  // ncurses' raw() already turns flow control off; say so explicitly so ctrl+s and ctrl+q arrive.
  termios t{};
  ::tcgetattr(STDIN_FILENO, &t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
  // ncurses' own start-up output is sent and flushed first, so the mode sequences follow it.
  refresh();
  std::fflush(m.out);
  write_all(m.tty_out, kEnableModes, sizeof kEnableModes - 1);

  // From here on, writes to descriptors 1 and 2 land in the capture files; if mkstemp failed, that
  // descriptor keeps writing to the terminal.
  m.capture_out = capture_file();
  m.capture_err = capture_file();
  if (m.capture_out >= 0) ::dup2(m.capture_out, STDOUT_FILENO);
  if (m.capture_err >= 0) ::dup2(m.capture_err, STDERR_FILENO);

  g_sig.tty_out = m.tty_out;
  g_sig.saved_out = m.saved_out;
  g_sig.saved_err = m.saved_err;
  g_sig.capture_out = m.capture_out;
  g_sig.capture_err = m.capture_err;
  g_sig.original = m.original;
  g_sig.stdin_flags = m.stdin_flags;
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
    ::sigaction(kFatalSignals[i], &sa, &g_old_actions[i]);
  // The program ends through quick_exit as well as exit.
  static const bool at_exit_registered = [] {
    // A static local, so these are registered once per process even when several Terminals are
    // created one after another.
    return std::atexit(emergency_restore) == 0 && std::at_quick_exit(emergency_restore) == 0;
  }();
  (void)at_exit_registered;
  g_sig.active = 1;
}

Terminal::~Terminal() { impl_->release(); }

Size Terminal::size() const {
  winsize ws{};
  // Asked of tty_out, which stays on the terminal while descriptor 1 is a capture file; ncurses'
  // COLS and LINES, then 80x24, are the fallbacks.
  if (::ioctl(impl_->tty_out, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
    return {ws.ws_col, ws.ws_row};
  return {COLS > 0 ? COLS : 80, LINES > 0 ? LINES : 24};
}

void Terminal::resized(Size size) {
  resize_term(size.height, size.width);
  // An empty shown grid differs in size from any frame, so the next present rewrites every cell;
  // clearok makes ncurses repaint the whole screen as well.
  impl_->shown = CellGrid();
  clearok(curscr, TRUE);
}

int Terminal::input_fd() const { return impl_->in_fd; }

void Terminal::present(const CellGrid& grid) {
  Impl& m = *impl_;
  bool full = m.shown.width() != grid.width() || m.shown.height() != grid.height();
  for (int y = 0; y < grid.height(); ++y) {
    for (int x = 0; x < grid.width(); ++x) {
      const Cell& c = grid.at(x, y);
      if (c.text.empty()) continue;  // right half of a wide grapheme
      // A cell is skipped only when it and the cell to its right both match the last frame; a
      // change on the right rewrites this cell too.
      if (!full && m.shown.at(x, y) == c &&
          (x + 1 >= grid.width() || m.shown.at(x + 1, y) == grid.at(x + 1, y)))
        continue;
      std::u32string cps = utf8_decode(c.text);
      wchar_t w[CCHARW_MAX + 1] = {};
      std::size_t n = 0;
      for (char32_t cp : cps) {
        // Code points past CCHARW_MAX are dropped; a cell whose text decodes to nothing is drawn
        // as a blank.
        if (n >= CCHARW_MAX) break;
        w[n++] = static_cast<wchar_t>(cp);
      }
      if (n == 0) w[n++] = L' ';
      attr_t a = A_NORMAL;
      if (c.style.bold) a |= A_BOLD;
      if (c.style.dim) a |= A_DIM;
      if (c.style.italic) a |= A_ITALIC;
      if (c.style.underline) a |= A_UNDERLINE;
      if (c.style.reverse) a |= A_REVERSE;
      int pair = has_colors() ? alloc_pair(m.color(c.style.fg), m.color(c.style.bg)) : 0;
      // alloc_pair returns -1 when it fails; the cell then uses pair 0, the terminal's default
      // colours.
      if (pair < 0) pair = 0;
      cchar_t cc;
      // The short argument cannot hold pairs above 32767, so 0 goes there and the full number is
      // passed through the last argument, which ncurses reads as the extended pair.
      setcchar(&cc, w, a, static_cast<short>(pair > 32767 ? 0 : pair), &pair);
      mvadd_wch(y, x, &cc);
    }
  }
  // Kept for the next comparison; doupdate then sends only what ncurses sees as changed.
  m.shown = grid;
  wnoutrefresh(stdscr);
  doupdate();
}

}  // namespace zemble::tui
