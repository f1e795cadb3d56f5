// What the program's windows keep between the events GTK and X send them: whether a window that
// gave the focus back waits to hide, and where the suggestion list stands in a showing. Plain
// state with its rules, apart from the windows (focus_return.cpp and list_showing.cpp drive it).
#pragma once

#include <algorithm>
#include <utility>

namespace dustpail::host {

// A window that takes the focus gives it back as it hides, to the window that had it before,
// and hides once the focus has left it (or at a limit); the main loop runs on meanwhile.
struct FocusReturn {
  // What was asked of the window while it waited to hide: to show again, or to show and take
  // the focus. It does so once it has hidden, in that order, as X and a window manager get the
  // requests: the focus leaving it then is about the hiding.
  enum class Again { no, show, focus };

  // The last focus-out was no loss of the focus: a keyboard grab took it for a moment (our own
  // shortcut's, say), or it only told the window under the pointer that the focus moved
  // elsewhere, as X does without a window manager when a window is shown under the pointer.
  bool grab_out = false;
  // The X window that had the keyboard focus when the window was shown or given the focus; it
  // gets it back when the window hides while nobody else has taken it. 0 when there is none.
  unsigned long focus_before = 0;
  // The first request of the window's last showing: X events made before the server got to it
  // are about an earlier showing, even when they are read after this one began.
  unsigned long shown_at = 0;
  // While the window waits to hide, the limit's main-loop source; 0 when it doesn't wait.
  unsigned hiding = 0;
  Again again = Again::no;
  // The window the focus was given back to, which gets it again when the window shown again hides.
  unsigned long handed_to = 0;

  // Whether the window waits to hide; what is asked of it then waits too (a focus request
  // covers a showing).
  bool wait(Again asked) {
    if (hiding == 0) return false;
    again = std::max(again, asked);
    return true;
  }
  // A window waiting to hide counts as hidden already, unless it was asked to show again.
  bool counts_as_shown() const { return hiding == 0 || again != Again::no; }
  // Hidden: what was asked meanwhile, then forgotten.
  Again take_again() { return std::exchange(again, Again::no); }
};

// A window that never takes the focus (the suggestion list) is mapped away from the screen first
// and goes to its place once its page has drawn, so that nobody sees it before its rows. A hide
// meanwhile wins: the page's answer about an earlier showing comes too late to count.
struct ListShowing {
  // Where it goes.
  int x = 0;
  int y = 0;
  // Whether it waits for its page.
  bool drawing = false;
  // How many showings and hidings it had.
  unsigned turns = 0;

  // A showing begins; its page's answer names the turn it gives.
  unsigned begin() {
    drawing = true;
    return ++turns;
  }
  // The page drew in the showing `turn`: whether the window goes to its place now.
  bool drawn(unsigned turn) {
    if (!drawing || turns != turn) return false;
    drawing = false;
    return true;
  }
  // Hidden: a showing that waits for its page ends.
  void end() {
    ++turns;
    drawing = false;
  }
  // Whether a move goes to the window at once: it is shown and has its place already.
  bool moves_now(bool shown) const { return shown && !drawing; }
};

}  // namespace dustpail::host
