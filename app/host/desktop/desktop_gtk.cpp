#include "app/host/desktop/desktop_gtk.h"

#include <cairo.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/host/main_thread.h"

namespace dustpail::host {
namespace {

constexpr int kIconSize = 44;
constexpr const char* kIconName = "dustpail-tray";

// The icon: a pail drawn in one colour on a clear ground, so the panel can tint it.
void draw_icon(cairo_t* cr) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_set_line_width(cr, 3.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The bucket: wider at the rim than at the base.
  cairo_move_to(cr, 9, 16);
  cairo_line_to(cr, 35, 16);
  cairo_line_to(cr, 31, 38);
  cairo_line_to(cr, 13, 38);
  cairo_close_path(cr);
  cairo_stroke(cr);
  // The handle.
  cairo_arc(cr, 22, 16, 11, M_PI, 2 * M_PI);
  cairo_stroke(cr);
  // Dust above the rim.
  cairo_arc(cr, 16, 9, 2, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_arc(cr, 27, 7, 1.6, 0, 2 * M_PI);
  cairo_fill(cr);
}

// Writes the icon into a private folder of the user's runtime folder; answers that folder.
std::optional<std::string> write_icon() {
  const std::string dir = std::string(g_get_user_runtime_dir()) + "/dustpail-" + std::to_string(::getuid());
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  draw_icon(cr);
  cairo_destroy(cr);
  const std::string file = dir + "/" + kIconName + ".png";
  const auto status = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return dir;
}

// Whether a panel on the session bus shows status-notifier icons. Without one the indicator
// library falls back to a GtkStatusIcon, and that fallback walks past the end of GTK's icon
// search path whenever an icon theme folder is set (it reads until it meets a non-null
// entry). So the folder is only handed over when a watcher is there to use it; otherwise the
// icon goes by its full file name, which the fallback loads directly.
bool status_watcher_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  gboolean present = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return present;
}

// ---- The icon in an XEmbed tray ------------------------------------------------------------
//
// Where no panel shows status-notifier icons (openbox or Xfce with a plain tray, trayer,
// stalonetray), the indicator library falls back to a GtkStatusIcon. Its own fallback names the
// icon after showing it, and GTK can only rename a shown tray icon by taking its window down and
// up again; the tray then maps a window GDK never froze, and GDK prints a Gdk-CRITICAL
// (gdk_window_thaw_toplevel_updates) at every start. This indicator makes its fallback icon once,
// shown as it is and unnamed, and hides or shows it only when the indicator's status changes.

struct DustpailTray {
  AppIndicator parent;
};
struct DustpailTrayClass {
  AppIndicatorClass parent;
};

G_DEFINE_TYPE(DustpailTray, dustpail_tray, APP_INDICATOR_TYPE)

void popup_tray_menu(AppIndicator* indicator) {
  if (GtkMenu* menu = app_indicator_get_menu(indicator)) gtk_menu_popup_at_pointer(menu, nullptr);
}

// The indicator's icon as a file the status icon can load: a full path as it is, a name inside
// the indicator's icon folder as that folder's PNG; otherwise a name of the icon theme.
std::string tray_icon_file(AppIndicator* indicator) {
  const gchar* icon = app_indicator_get_icon(indicator);
  if (!icon) return "";
  if (g_path_is_absolute(icon)) return icon;
  if (const gchar* dir = app_indicator_get_icon_theme_path(indicator)) {
    const std::string file = std::string(dir) + "/" + icon + ".png";
    if (std::filesystem::exists(file)) return file;
  }
  return "";
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* dustpail_tray_fallback(AppIndicator* indicator) {
  const std::string file = tray_icon_file(indicator);
  const gchar* icon = app_indicator_get_icon(indicator);
  GtkStatusIcon* status =
      file.empty() ? gtk_status_icon_new_from_icon_name(icon ? icon : "") : gtk_status_icon_new_from_file(file.c_str());
  if (const gchar* title = app_indicator_get_title(indicator)) {
    gtk_status_icon_set_title(status, title);
    gtk_status_icon_set_tooltip_text(status, title);
  }
  if (app_indicator_get_status(indicator) == APP_INDICATOR_STATUS_PASSIVE) gtk_status_icon_set_visible(status, FALSE);
  g_signal_connect(status, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                     popup_tray_menu(APP_INDICATOR(self));
                   }),
                   indicator);
  g_signal_connect(status, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     popup_tray_menu(APP_INDICATOR(self));
                   }),
                   indicator);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(+[](AppIndicator* self, const gchar*, gpointer fallback) {
                     const bool shown = app_indicator_get_status(self) != APP_INDICATOR_STATUS_PASSIVE;
                     if (gtk_status_icon_get_visible(GTK_STATUS_ICON(fallback)) != shown) {
                       gtk_status_icon_set_visible(GTK_STATUS_ICON(fallback), shown);
                     }
                   }),
                   status);
  return status;
}

void dustpail_tray_unfallback(AppIndicator* indicator, GtkStatusIcon* status) {
  g_signal_handlers_disconnect_by_data(indicator, status);
  gtk_status_icon_set_visible(status, FALSE);
  g_object_unref(status);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void dustpail_tray_class_init(DustpailTrayClass* klass) {
  APP_INDICATOR_CLASS(klass)->fallback = dustpail_tray_fallback;
  APP_INDICATOR_CLASS(klass)->unfallback = dustpail_tray_unfallback;
}

void dustpail_tray_init(DustpailTray*) {}

// An indicator with that fallback, made as app_indicator_new makes one (the category by the
// name of APP_INDICATOR_CATEGORY_APPLICATION_STATUS); `theme_path` is the icon's folder, or null
// for a full path or a theme's icon name.
AppIndicator* new_tray_indicator(const char* icon, const char* theme_path) {
  return APP_INDICATOR(g_object_new(dustpail_tray_get_type(), "id", "dustpail", "category", "ApplicationStatus",
                                    "icon-name", icon, "icon-theme-path", theme_path, nullptr));
}

}  // namespace

// ---- IndicatorTray -------------------------------------------------------------------------

struct IndicatorTray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkAccelGroup* accels = nullptr;
  std::function<void(std::string_view)> on_item;
  std::vector<std::unique_ptr<std::pair<Impl*, std::string>>> ids;
};

namespace {

void on_activate(GtkMenuItem*, gpointer data) {
  auto* p = static_cast<std::pair<IndicatorTray::Impl*, std::string>*>(data);
  if (p->first->on_item) p->first->on_item(p->second);
}

}  // namespace

IndicatorTray::IndicatorTray() : impl_(std::make_unique<Impl>()) {}

IndicatorTray::~IndicatorTray() {
  // The menu goes while its accelerators' group still exists.
  if (impl_->menu) gtk_widget_destroy(impl_->menu);
  if (impl_->indicator) g_object_unref(impl_->indicator);
  if (impl_->accels) g_object_unref(impl_->accels);
}

Result<void> IndicatorTray::install(const std::vector<app::TrayItem>& items,
                                    std::function<void(std::string_view)> on_item) {
  return run_main([&]() -> Result<void> {
    if (impl_->indicator) return {};
    const auto dir = write_icon();
    if (!dir) {
      impl_->indicator = new_tray_indicator("user-trash-full", nullptr);
    } else if (status_watcher_present()) {
      impl_->indicator = new_tray_indicator(kIconName, dir->c_str());
    } else {
      const std::string file = *dir + "/" + kIconName + ".png";
      impl_->indicator = new_tray_indicator(file.c_str(), nullptr);
    }
    if (!impl_->indicator) return fail("Couldn't make the menu-bar icon.");
    app_indicator_set_title(impl_->indicator, "DustPail");
    impl_->on_item = std::move(on_item);
    GtkWidget* menu = gtk_menu_new();
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    for (const auto& item : items) {
      if (item.id.empty()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
      auto& id = impl_->ids.emplace_back(std::make_unique<std::pair<Impl*, std::string>>(impl_.get(), item.id));
      g_signal_connect(widget, "activate", G_CALLBACK(on_activate), id.get());
      if (!item.accel.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(item.accel.c_str(), &key, &mods);
        if (key) gtk_widget_add_accelerator(widget, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    impl_->accels = accels;
    gtk_widget_show_all(menu);
    app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
    impl_->menu = menu;
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  });
}

bool IndicatorTray::installed() {
  return run_main([this] { return impl_->indicator != nullptr; });
}

void IndicatorTray::set_visible(bool on) {
  run_main([this, on] {
    if (impl_->indicator) {
      app_indicator_set_status(impl_->indicator, on ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    }
  });
}

GtkMenu* IndicatorTray::menu() const { return impl_->menu ? GTK_MENU(impl_->menu) : nullptr; }

// ---- KeybinderShortcuts --------------------------------------------------------------------

struct KeybinderShortcuts::Binding {
  std::string keys;
  std::function<void()> on_press;
};

namespace {

void on_keys(const char*, void* data) {
  auto* binding = static_cast<KeybinderShortcuts::Binding*>(data);
  if (binding->on_press) binding->on_press();
}

void init_keybinder() {
  static bool done = false;
  if (!done) {
    keybinder_init();
    done = true;
  }
}

}  // namespace

KeybinderShortcuts::KeybinderShortcuts() = default;

KeybinderShortcuts::~KeybinderShortcuts() {
  if (!bound_.empty() && on_main_thread()) unbind_all();
}

void KeybinderShortcuts::unbind_all() {
  run_main([this] {
    for (const auto& b : bound_) keybinder_unbind(b->keys.c_str(), on_keys);
    bound_.clear();
  });
}

bool KeybinderShortcuts::bind(const std::string& keys, std::function<void()> on_press) {
  return run_main([&] {
    init_keybinder();
    auto binding = std::make_unique<Binding>(Binding{keys, std::move(on_press)});
    if (!keybinder_bind(keys.c_str(), on_keys, binding.get())) return false;
    bound_.push_back(std::move(binding));
    return true;
  });
}

// ---- GdkScreenFacts ------------------------------------------------------------------------

std::optional<app::Point> GdkScreenFacts::pointer() {
  return run_main([]() -> std::optional<app::Point> {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* device = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
    if (!device) return std::nullopt;
    gint x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    return app::Point{static_cast<double>(x), static_cast<double>(y)};
  });
}

std::optional<app::Area> GdkScreenFacts::monitor_at(app::Point p) {
  return run_main([p]() -> std::optional<app::Area> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor =
        display ? gdk_display_get_monitor_at_point(display, static_cast<int>(p.x), static_cast<int>(p.y)) : nullptr;
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return app::Area{static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
                     static_cast<double>(area.height)};
  });
}

double GdkScreenFacts::scale() {
  return run_main([] {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? static_cast<double>(gdk_monitor_get_scale_factor(monitor)) : 1.0;
  });
}

}  // namespace dustpail::host
