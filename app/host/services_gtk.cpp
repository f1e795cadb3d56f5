#include "app/host/services_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "app/config.h"
#include "app/host/main_thread.h"

namespace dustpail::host {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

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

FileResult<void> exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(FileError::from_errno(errno));
  return {};
}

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
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    std::optional<std::string> out;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(fc)) {
        out = name;
        g_free(name);
      }
    }
    g_object_unref(chooser);
    return out;
  });
}

}  // namespace

bool NativeConfirmer::confirm(const std::string& title, const std::string& message, const std::string& button) {
  return run_main([&] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                               title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(app::kName).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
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

FileResult<void> GioOpener::reveal(const std::string& path) {
  if (auto there = exists(path); !there) return there;
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  gchar* uri = g_file_get_uri(file.get());
  const std::string item = uri;
  g_free(uri);
  GError* raw = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)) {
    const gchar* items[] = {item.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return {};
    }
  }
  if (raw) g_error_free(raw);
  // No file manager answers on the bus: open the folder that holds the item.
  return open_path(std::filesystem::path(path).parent_path().string());
}

Result<void> DesktopNotifier::notify(const std::string& title, const std::string& body) {
  return run_main([&]() -> Result<void> {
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
    gtk_clipboard_store(board);
    return {};
  });
}

Result<void> SystemClipboard::set_png(const std::string& png_bytes) {
  return run_main([&]() -> Result<void> {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return fail("Couldn't copy the image.");
    GError* raw = nullptr;
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png_bytes.data()),
                                            png_bytes.size(), &raw) &&
                    gdk_pixbuf_loader_close(loader, &raw);
    if (raw) g_error_free(raw);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    g_object_unref(loader);
    if (!pixbuf) return fail("Couldn't copy the image.");
    return {};
  });
}

std::optional<std::string> SystemClipboard::text() {
  return run_main([]() -> std::optional<std::string> {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
  });
}

}  // namespace dustpail::host
