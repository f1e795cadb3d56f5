// A small GTK window for the expander's end-to-end test: a plain entry and a password entry.
// Prints "ready" once shown with the plain entry focused, then answers lines on stdin:
//   "focus plain" / "focus password"   focuses that entry, answers "ok"
//   "text plain" / "text password"     answers the entry's text on one line, "[" and "]" around it
//   "caret"                            answers the plain entry's caret position in characters
//   "clip plain TEXT"                  puts TEXT on the clipboard, answers "ok"
//   "clip concealed TEXT"              the same, marked as a password manager's entry
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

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

gboolean on_line(GIOChannel* ch, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize len = 0;
  if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL || line == nullptr) {
    gtk_main_quit();
    return FALSE;
  }
  std::string cmd(line);
  g_free(line);
  while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
  GtkWidget* which = cmd.ends_with("password") ? password_entry : plain_entry;
  if (cmd.starts_with("focus")) {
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

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(plain_entry);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_line, nullptr);
  gtk_main();
  return 0;
}
