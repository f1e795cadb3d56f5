/*
 * Puts the host's confirmations, file choosers, openers, notifications and clipboard on GTK, GIO
 * and libnotify. Work that touches widgets, the clipboard or libnotify goes through `run_main`, so
 * the caller blocks until the main thread has answered; the opener's methods run on whatever
 * thread calls them. The opener looks at a given path first, then tries the desktop's way, and
 * turns a GLib failure into a `FileError` or a sentence. Revealing an item has a second way,
 * `xdg-open`, for when no file manager shows it. The terminal check and the terminal launch share
 * one lookup over the search path, so they agree on what is installed.
 */
#include "app/host/services_gtk.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app/config.h"
#include "app/host/main_thread.h"

namespace dustpail::host {
namespace {

// `unique_ptr` skips its deleter for null, so an `ErrorPtr` may hold no error although
// `g_error_free` needs one.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Gives back one reference. Taking a `gpointer` lets the same deleter serve `GFile` and
// `GDesktopAppInfo`.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// Keeps GLib's message as the text and accepts null. Error codes are numbers that mean something
// only within their domain, so the domain is compared before the code; errors from other domains
// (spawning, D-Bus) keep the kind that `FileError::other` gave.
FileError from_gerror(const GError* e) {
  FileError out = FileError::other(e ? e->message : "unknown error");
  if (e && e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_NOT_FOUND: out.kind = FileError::Kind::NotFound; break;
      case G_IO_ERROR_PERMISSION_DENIED: out.kind = FileError::Kind::PermissionDenied; break;
      case G_IO_ERROR_EXISTS: out.kind = FileError::Kind::AlreadyExists; break;
      default: break;
    }
  }
  return out;
}

// `lstat` doesn't follow a link at the end of the path, so a link whose target is gone still
// counts as there.
FileResult<void> exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(FileError::from_errno(errno));
  return {};
}

// Runs one native chooser for all three dialogs. The lambda may capture the arguments by reference
// because `run_main` returns only after it has finished. Nothing comes back when the person
// cancels.
std::optional<std::string> run_chooser(GtkFileChooserAction action, const std::string& title,
                                       const std::string& accept, const std::string& suggested_name,
                                       const std::vector<app::FileFilter>& filters) {
  return run_main([&]() -> std::optional<std::string> {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), nullptr, action, accept.c_str(), "Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!suggested_name.empty()) gtk_file_chooser_set_current_name(fc, suggested_name.c_str());
    }
    // A new filter's reference is a floating one that the chooser takes over, so none is released
    // here.
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    std::optional<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      // Null when the choice has no local path, as with some remote places; that reads as a cancel
      // to the caller.
      if (gchar* name = gtk_file_chooser_get_filename(fc)) {
        out = name;
        g_free(name);
      }
    }
    // The native chooser is a plain object, not a widget: it is released by its reference rather
    // than by `gtk_widget_destroy`.
    g_object_unref(chooser);
    return out;
  });
}

}  // namespace

// True only for the named button. Cancel, Escape and closing the dialog give other responses and
// all count as a no.
bool NativeConfirmer::confirm(const std::string& title, const std::string& message, const std::string& button) {
  return run_main([&] {
    // The text goes in through "%s", so a percent sign in it, as in "50% done", is shown rather
    // than read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(app::kName).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // This runs a loop of its own until the answer comes, so other work posted to the main thread
    // may run while the dialog is open.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_ACCEPT;
  });
}

std::optional<std::string> NativeDialogs::pick_folder(const std::string& title) {
  return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "Choose", "", {});
}

std::optional<std::string> NativeDialogs::save_file(const std::string& title, const std::string& suggested_name,
                                                 const std::vector<app::FileFilter>& filters) {
  return run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, "Save", suggested_name, filters);
}

std::optional<std::string> NativeDialogs::open_file(const std::string& title,
                                                 const std::vector<app::FileFilter>& filters) {
  return run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, "Open", "", filters);
}

FileResult<void> GioOpener::open_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    ErrorPtr error(raw);
    return std::unexpected(from_gerror(error.get()));
  }
  return {};
}

FileResult<void> GioOpener::open_path(const std::string& path) {
  if (auto there = exists(path); !there) return there;
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  gchar* uri = g_file_get_uri(file.get());
  auto result = open_uri(uri);
  g_free(uri);
  return result;
}

namespace {

// How long xdg-open gets to say whether it opened the folder. Most desktops' openers hand the
// folder to the file manager and end at once; a generic one may keep running with it, which
// counts as opened.
constexpr auto kOpenerAnswer = std::chrono::seconds(10);

// Asks the desktop's file manager over the session bus to show the item selected.
// Nothing when it did, else what stood in the way, as the end of a sentence.
std::optional<std::string> show_items(const std::string& uri) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (!bus) {
    ErrorPtr error(raw);
    return "there is no session bus to ask a file manager on";
  }
  // The null at the end is how the "^as" format below finds the length of the array.
  const gchar* items[] = {uri.c_str(), nullptr};
  // Waits at most 5000 ms for the reply. The call takes over the floating argument variant, so
  // only the reply needs releasing.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return std::nullopt;
  }
  ErrorPtr error(raw);
  // Both errors mean that nobody owns the name on the bus; a timeout or a refusal by the file
  // manager falls through to the general answer.
  if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return "no file manager answers on the session bus";
  }
  return "the file manager didn't show it";
}

// The first executable file of that name in the folders of `search_path` (joined by ":";
// empty entries, which would mean the working folder, are skipped).
std::optional<std::string> program_in(std::string_view search_path, std::string_view name) {
  // For "/usr/bin::/bin" (14 characters) `start` goes 0, 9, 10, 15: "/usr/bin" is tried, the empty
  // entry skipped, "/bin" tried, and 15 ends the loop.
  std::size_t start = 0;
  while (start <= search_path.size()) {
    // Without another colon `find` gives `npos`, which `min` cuts to the end, so the last entry
    // needs no case of its own.
    const auto colon = std::min(search_path.find(':', start), search_path.size());
    const auto dir = search_path.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty()) continue;
    const std::string file = (std::filesystem::path(dir) / name).string();
    // A folder passes the executable test too, by its search permission, hence the second test.
    if (g_file_test(file.c_str(), G_FILE_TEST_IS_EXECUTABLE) && !g_file_test(file.c_str(), G_FILE_TEST_IS_DIR)) {
      return file;
    }
  }
  return std::nullopt;
}

// Opens the folder with xdg-open. Nothing when it did (or is still at it), else what stood in
// the way, as the end of a sentence.
std::optional<std::string> xdg_open(std::string_view search_path, const std::string& folder) {
  const auto program = program_in(search_path, "xdg-open");
  if (!program) return "xdg-open isn't installed";
  // The folder is passed as an argument of its own with no shell between, so spaces and quotes in
  // it need no escaping.
  const gchar* argv[] = {program->c_str(), folder.c_str(), nullptr};
  GError* raw = nullptr;
  GSubprocess* child =
      g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        &raw);
  if (!child) {
    ErrorPtr error(raw);
    return "xdg-open couldn't start";
  }
  // GLib reaps the child on its own worker thread; the identifier is gone once it ended.
  const auto until = std::chrono::steady_clock::now() + kOpenerAnswer;
  // Looks every 20 ms, so a quick opener costs little waiting; the calling thread is held
  // meanwhile.
  while (g_subprocess_get_identifier(child) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The order matters: the exit status may be asked for only once the child has ended. One still
  // running at the limit therefore isn't a failure.
  const bool failed = !g_subprocess_get_identifier(child) && !g_subprocess_get_successful(child);
  // Dropping the reference doesn't end a child that is still running.
  g_object_unref(child);
  if (failed) return "xdg-open couldn't open the folder";
  return std::nullopt;
}

}  // namespace

// Either way of showing the item is enough for success. It holds its caller while it waits, up to
// 5 seconds for the file manager's reply and then 10 for `xdg-open`.
FileResult<void> GioOpener::reveal(const std::string& path) {
  if (auto there = exists(path); !there) {
    // The specific kinds go back unchanged so that callers can tell them apart; the rest are
    // wrapped in a sentence.
    if (there.error().kind != FileError::Kind::Other) return there;
    return std::unexpected(FileError::other(fmt::format("Couldn't show it ({}).", there.error().text)));
  }
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  gchar* uri = g_file_get_uri(file.get());
  const std::string item = uri;
  g_free(uri);
  const auto bus = show_items(item);
  if (!bus) return {};
  // No file manager showed it: open the folder that holds the item.
  const auto opener = xdg_open(search_path_, std::filesystem::path(path).parent_path().string());
  if (!opener) return {};
  // Both reasons are endings of a sentence, which gives for example "Couldn't show it: no file
  // manager answers on the session bus, and xdg-open isn't installed."
  return std::unexpected(FileError::other(fmt::format("Couldn't show it: {}, and {}.", *bus, *opener)));
}

FileResult<void> GioOpener::open_app(const std::string& desktop_id, const std::optional<std::string>& path) {
  if (path) {
    if (auto there = exists(*path); !there) return there;
  }
  std::unique_ptr<GDesktopAppInfo, GObjectUnref> info(g_desktop_app_info_new(desktop_id.c_str()));
  // Null also when the desktop file is there but can't be loaded.
  if (!info) return std::unexpected(FileError{FileError::Kind::NotFound, desktop_id + " isn't installed."});
  GList* files = nullptr;
  std::unique_ptr<GFile, GObjectUnref> file(path ? g_file_new_for_path(path->c_str()) : nullptr);
  // The list only borrows the file: `g_list_free` below frees the nodes, and `file` keeps its
  // reference until the method returns. Without a path the list stays null and the app starts with
  // nothing to open.
  if (file) files = g_list_append(files, file.get());
  GError* raw = nullptr;
  const bool ok = g_app_info_launch(G_APP_INFO(info.get()), files, nullptr, &raw);
  g_list_free(files);
  if (!ok) {
    ErrorPtr error(raw);
    return std::unexpected(from_gerror(error.get()));
  }
  return {};
}

namespace {

// The desktop's default terminal: the freedesktop launcher when there is one, else Debian's
// x-terminal-emulator alternative.
std::optional<std::string> terminal_in(std::string_view search_path) {
  // The order is the preference: the second name is looked for only when no folder of the path has
  // the first.
  for (const char* name : {"xdg-terminal-exec", "x-terminal-emulator"}) {
    if (auto program = program_in(search_path, name)) return program;
  }
  return std::nullopt;
}

}  // namespace

// An empty id asks about the terminal, which `open_terminal` starts by search path rather than by
// a desktop file.
bool GioOpener::has_app(const std::string& desktop_id) {
  if (desktop_id.empty()) return terminal_in(search_path_).has_value();
  std::unique_ptr<GDesktopAppInfo, GObjectUnref> info(g_desktop_app_info_new(desktop_id.c_str()));
  return info != nullptr;
}

FileResult<void> GioOpener::open_terminal(const std::string& folder) {
  if (auto there = exists(folder); !there) return there;
  // Started alone, in the folder, with no arguments.
  std::optional<std::string> program = terminal_in(search_path_);
  if (!program) return std::unexpected(FileError{FileError::Kind::NotFound, "No terminal is installed."});
  // GLib wants writable strings here, which is why `program` isn't const; it must outlive the
  // spawn call.
  gchar* argv[] = {program->data(), nullptr};
  GError* raw = nullptr;
  // The program is a path already, so no search flag is needed. With the default flags GLib sees
  // to reaping the child, and the null environment lets it inherit ours. A `folder` that is really
  // a file passes the check above and fails here.
  const bool ok = g_spawn_async(folder.c_str(), argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw);
  if (!ok) {
    ErrorPtr error(raw);
    return std::unexpected(from_gerror(error.get()));
  }
  return {};
}

Result<void> DesktopNotifier::notify(const std::string& title, const std::string& body) {
  return run_main([&]() -> Result<void> {
    // libnotify is set up at the first notification; if that fails, the next one tries again.
    if (!notify_is_initted() && !notify_init(std::string(app::kName).c_str())) {
      return fail("Couldn't show the notification.");
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* raw = nullptr;
    const bool shown = notify_notification_show(n, &raw);
    g_object_unref(n);
    if (raw) g_error_free(raw);
    if (!shown) return fail("Couldn't show the notification.");
    return {};
  });
}

Result<void> SystemClipboard::set_text(const std::string& text) {
  return run_main([&]() -> Result<void> {
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
    // Asks the desktop's clipboard manager, if one runs, to keep the text after this program ends.
    gtk_clipboard_store(board);
    return {};
  });
}

Result<void> SystemClipboard::set_png(const std::string& png_bytes) {
  return run_main([&]() -> Result<void> {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return fail("Couldn't copy the image.");
    GError* raw = nullptr;
    // Closing is what finds an image that was cut short, so both steps must succeed. A failed
    // write has already closed the loader, so skipping the second step leaves nothing open.
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png_bytes.data()),
                                            png_bytes.size(), &raw) &&
                    gdk_pixbuf_loader_close(loader, &raw);
    if (raw) g_error_free(raw);
    // The loader owns the picture; the clipboard takes a reference of its own, so the loader can
    // go right after.
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    g_object_unref(loader);
    if (!pixbuf) return fail("Couldn't copy the image.");
    return {};
  });
}

std::optional<std::string> SystemClipboard::text() {
  return run_main([]() -> std::optional<std::string> {
    // Runs the main loop while the clipboard's owner answers, so other main-thread work may happen
    // in between. Null means there was no text to be had, which stays distinct from an empty text.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
  });
}

}  // namespace dustpail::host
