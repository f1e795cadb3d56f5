// The clipboard through GTK, read on the GTK main thread.
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "app/host/main_thread.h"
#include "app/host/x11/x11.h"

namespace dustpail::x11 {

namespace {

// `f`'s answer from the main thread, or nothing when it doesn't come within `limit`.
template <class T, class F>
std::optional<T> on_main(std::chrono::milliseconds limit, F f) {
  if (host::on_main_thread()) return f();
  auto slot = std::make_shared<std::promise<std::optional<T>>>();
  auto answer = slot->get_future();
  host::post_main([slot, f = std::move(f)] { slot->set_value(f()); });
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

class GtkPasteboard final : public expand::Pasteboard {
 public:
  explicit GtkPasteboard(std::chrono::milliseconds main_answer) : main_answer_(main_answer) {}

  std::optional<std::vector<std::string>> types() override {
    return on_main<std::vector<std::string>>(main_answer_, []() -> std::optional<std::vector<std::string>> {
      // Asked of the owner of the moment: GTK keeps the last owner's types until this loop hears
      // of a new owner, so a password manager's entry copied a moment ago would pass for the
      // plain text before it.
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (cb == nullptr) return std::nullopt;
      GtkSelectionData* data = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("TARGETS"));
      if (data == nullptr) return std::nullopt;
      GdkAtom* targets = nullptr;
      gint n = 0;
      const bool read = gtk_selection_data_get_targets(data, &targets, &n) != FALSE;
      gtk_selection_data_free(data);
      if (!read) return std::nullopt;
      std::vector<std::string> out;
      for (gint i = 0; i < n; ++i) {
        gchar* name = gdk_atom_name(targets[i]);
        if (name != nullptr) out.emplace_back(name);
        g_free(name);
      }
      g_free(targets);
      return out;
    });
  }

  std::optional<std::string> text() override {
    return on_main<std::string>(main_answer_, []() -> std::optional<std::string> {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (cb == nullptr) return std::nullopt;
      gchar* t = gtk_clipboard_wait_for_text(cb);
      if (t == nullptr) return std::nullopt;
      std::string out(t);
      g_free(t);
      return out;
    });
  }

 private:
  std::chrono::milliseconds main_answer_;
};

}  // namespace

std::shared_ptr<expand::Pasteboard> make_pasteboard(std::chrono::milliseconds main_answer) {
  return std::make_shared<GtkPasteboard>(main_answer);
}

}  // namespace dustpail::x11
