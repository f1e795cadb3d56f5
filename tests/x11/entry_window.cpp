// A small GTK window for the expander's end-to-end test: a plain entry and a password entry, and
// on request a second window of the same program with an entry of its own. Prints "ready" once
// shown with the plain entry focused, then answers lines on stdin:
//   "focus plain" / "focus password"   focuses that entry, answers "ok"
//   "text plain" / "text password" / "text second"
//                                      answers the entry's text on one line, "[" and "]" around it
//   "caret"                            answers the plain entry's caret position in characters
//   "clip plain TEXT"                  puts TEXT on the clipboard, answers "ok"
//   "clip concealed TEXT"              the same, marked as a password manager's entry
//   "second"                           opens the second window once it is shown, answers "ok"
//   "xid main" / "xid second"          answers that window's X window id
//   "active main" / "active second"    answers "yes" when that window has the keyboard focus
//   "settle"                           reads and handles every event the X server made for it
//                                      so far, answers "ok"
//   "keys"                             answers the keys the main window got since the last
//                                      "keys", by name, space-separated ("-" for none)
//   "switch N XID"                     the N-th change of the plain entry's text from now on
//                                      gives the X focus to window XID (as a person switching
//                                      windows right then), answers "ok"
//
// With "--no-accessibility" it is a bare X window instead, as a terminal is to the expander: it
// tells nothing through AT-SPI2, types what its keys mean into a line of text, and answers
// "text plain", "xid main" and "active main".
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/x11/give_focus.h"
#include "tests/x11/next_command.h"

namespace {

GtkWidget* plain_entry = nullptr;
std::string clip_text;

void give_clip(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
  if (gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("x-kde-passwordManagerHint")) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>("secret"), 6);
  } else {
    gtk_selection_data_set_text(data, clip_text.c_str(), -1);
  }
}
void clear_clip(GtkClipboard*, gpointer) {}
GtkWidget* password_entry = nullptr;
GtkWidget* main_window = nullptr;
GtkWidget* second_window = nullptr;
GtkWidget* second_entry = nullptr;
std::string keys_seen;
Window switch_to = 0;
int changes_left = 0;

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  const char* name = gdk_keyval_name(event->keyval);
  if (!keys_seen.empty()) keys_seen += ' ';
  keys_seen += name != nullptr ? name : "?";
  return FALSE;
}

void on_changed(GtkEditable*, gpointer) {
  if (switch_to == 0 || --changes_left > 0) return;
  give_focus(gdk_x11_get_default_xdisplay(), switch_to);
  switch_to = 0;
}

Window xid_of(GtkWidget* window) { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }

gboolean announce_second(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ok\n");
  std::fflush(stdout);
  return FALSE;
}

void open_second() {
  if (second_window != nullptr) {
    std::printf("ok\n");
    return;
  }
  second_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(second_window), "Entries 2");
  gtk_window_set_default_size(GTK_WINDOW(second_window), 500, 60);
  gtk_window_move(GTK_WINDOW(second_window), 0, 300);
  second_entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(second_window), second_entry);
  g_signal_connect(second_window, "map-event", G_CALLBACK(announce_second), nullptr);
  gtk_widget_show_all(second_window);
}

gboolean on_line(GIOChannel* ch, GIOCondition, gpointer) {
  std::string cmd;
  if (!next_command(ch, cmd)) return FALSE;
  GtkWidget* which = cmd.ends_with("password") ? password_entry : cmd.ends_with("second") ? second_entry : plain_entry;
  GtkWidget* window = cmd.ends_with("second") ? second_window : main_window;
  if (cmd == "second") {
    open_second();
  } else if (cmd.starts_with("xid ") && window != nullptr) {
    std::printf("%lu\n", xid_of(window));
  } else if (cmd.starts_with("active ") && window != nullptr) {
    std::printf("%s\n", gtk_window_is_active(GTK_WINDOW(window)) ? "yes" : "no");
  } else if (cmd == "settle") {
    // Every event the server made for it so far is read, and handled.
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::printf("ok\n");
  } else if (cmd == "keys") {
    std::printf("%s\n", keys_seen.empty() ? "-" : keys_seen.c_str());
    keys_seen.clear();
  } else if (cmd.starts_with("switch ")) {
    char* rest = nullptr;
    changes_left = static_cast<int>(std::strtol(cmd.c_str() + 7, &rest, 10));
    switch_to = std::strtoul(rest, nullptr, 10);
    std::printf("ok\n");
  } else if (cmd.starts_with("text") && which == nullptr) {
    std::printf("[]\n");
  } else if (cmd.starts_with("focus")) {
    gtk_widget_grab_focus(which);
    std::printf("ok\n");
  } else if (cmd.starts_with("text")) {
    std::printf("[%s]\n", gtk_entry_get_text(GTK_ENTRY(which)));
  } else if (cmd.starts_with("clip ")) {
    const bool hidden = cmd.starts_with("clip concealed ");
    clip_text = cmd.substr(hidden ? 15 : 11);
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    if (hidden) gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0, 1);
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(n), give_clip, clear_clip, nullptr);
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
    std::printf("ok\n");
  } else if (cmd == "caret") {
    std::printf("%d\n", gtk_editable_get_position(GTK_EDITABLE(plain_entry)));
  } else {
    std::printf("?\n");
  }
  std::fflush(stdout);
  return TRUE;
}

gboolean announce(gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

void on_map(GtkWidget*, GdkEvent*, gpointer) { g_timeout_add(300, announce, nullptr); }

// What a key means, as a terminal would take it: a character (UTF-8) or a Backspace.
std::string typed_by(KeySym sym) {
  // Latin-1 keysyms are their own code points; 0x01000000 + U stands for any other.
  gunichar c = 0;
  if (sym >= 0x20 && sym <= 0xff) {
    c = static_cast<gunichar>(sym);
  } else if ((sym & 0xff000000) == 0x01000000) {
    c = static_cast<gunichar>(sym & 0xffffff);
  } else {
    return {};
  }
  char bytes[6];
  return std::string(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

void erase_last(std::string& line) {
  while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
  if (!line.empty()) line.pop_back();
}

int bare_window() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 600, 0, 300, 80, 0, 0, 0xffffff);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XStoreName(d, w, "Bare");
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
  XMapWindow(d, w);
  std::string line, input;
  bool announced = false;
  for (;;) {
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && !announced) {
        announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
      } else if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
      } else if (ev.type == KeyPress) {
        KeySym sym = NoSymbol;
        char buf[8];
        XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        if (sym == XK_BackSpace) {
          erase_last(line);
        } else {
          line += typed_by(sym);
        }
      }
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    if (poll(fds, 2, 100) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buf[256];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) return 0;
    input.append(buf, static_cast<std::size_t>(n));
    for (auto nl = input.find('\n'); nl != std::string::npos; nl = input.find('\n')) {
      const std::string cmd = input.substr(0, nl);
      input.erase(0, nl + 1);
      if (cmd.starts_with("text")) {
        std::printf("[%s]\n", line.c_str());
      } else if (cmd.starts_with("xid")) {
        std::printf("%lu\n", w);
      } else if (cmd.starts_with("active")) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        std::printf("%s\n", focus == w ? "yes" : "no");
      } else {
        std::printf("?\n");
      }
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--no-accessibility") == 0) return bare_window();
  gtk_init(&argc, &argv);
  GtkWidget* window = main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Entries");
  gtk_window_set_default_size(GTK_WINDOW(window), 500, 120);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  plain_entry = gtk_entry_new();
  password_entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password_entry), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(password_entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_box_pack_start(GTK_BOX(box), plain_entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), password_entry, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(plain_entry, "changed", G_CALLBACK(on_changed), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(plain_entry);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_line, nullptr);
  gtk_main();
  return 0;
}
