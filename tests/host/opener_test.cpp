// Revealing an item through the desktop: the file manager on the session bus
// (org.freedesktop.FileManager1, here a small one of the test's own on the private bus of
// dbus-run-session), then xdg-open of the item's folder (a script of the test's own in the
// folder the opener looks programs up in), and a sentence naming what was missing when neither
// works.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/open.h"
#include "app/host/services_gtk.h"
#include "tests/support/support.h"

namespace dustpail::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used both to claim the name and to ask who owns it. The interface XML spells the same name out
// again, so a change has to reach both.
constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

// A call that fails counts as no owner, so the destructor's wait also ends when the bus can't
// answer.
bool name_has_owner(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kName),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// A file manager on a connection and a thread of its own: it records the items it is asked to
// show, and answers with an error when told to refuse.
class FakeFileManager {
 public:
  explicit FakeFileManager(bool refuse) : refuse_(refuse) {
    // Started in the body, not the initializer list: `thread_` is declared before the mutex, the
    // condition variable and the flags that `serve()` uses, so those must be built first.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Returning earlier would let a test call `reveal` before the name is owned. Either outcome
    // wakes the wait, so a refused name fails at once instead of after 30 s.
    EXPECT_TRUE(changed_.wait_for(lock, 30s, [this] { return owned_ || failed_; }));
    EXPECT_TRUE(owned_) << "couldn't own " << kName;
  }
  ~FakeFileManager() {
    // The loop's thread holds the context, so the quit is queued there and runs inside the loop,
    // even if it is posted just before the loop starts.
    g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                          loop_);
    thread_.join();
    // The bus lets the name go when the connection closes; wait until it has.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (bus && name_has_owner(bus) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(bus && name_has_owner(bus));
    if (bus) g_object_unref(bus);
  }

  // A copy taken under the lock, since `answer` appends from the other thread. Each inner vector
  // is one ShowItems call.
  std::vector<std::vector<std::string>> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Must precede the D-Bus setup below: GDBus delivers method calls and name callbacks to the
    // context that is the thread's default when they are registered.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection, not the process's shared one, so closing it gives up the name without
    // cutting off other users of the bus. The message-bus flag makes GDBus say Hello, without
    // which the bus serves no requests.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr)
                : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<FakeFileManager*>(self)->answer(parameters, invocation);
        },
        nullptr, nullptr, {}};
    guint owner = 0;
    // The object is registered before the name is requested, so whoever sees the name owned finds
    // ShowItems already answering. A registration id of 0 means failure.
    if (connection && node &&
        g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr) > 0) {
      owner = g_bus_own_name_on_connection(
          connection, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->tell(true); },
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->tell(false); },
          this, nullptr);
    } else {
      // No name callback will come on this path, so the constructor is told here. The loop still
      // runs afterwards, because the destructor ends the thread by quitting it.
      tell(false);
    }
    g_main_loop_run(loop_);
    if (owner) g_bus_unown_name(owner);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The flags are only ever set: losing the name after owning it leaves both true.
  void tell(bool owned) {
    std::lock_guard lock(mutex_);
    (owned ? owned_ : failed_) = true;
    changed_.notify_all();
  }

  void answer(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* uris = g_variant_get_child_value(parameters, 0);
    std::vector<std::string> items;
    gsize n = 0;
    // Only the array is allocated here; the strings belong to `uris`. Hence the copies before the
    // unref, and `g_free` rather than `g_strfreev`.
    const gchar** strv = g_variant_get_strv(uris, &n);
    for (gsize i = 0; i < n; ++i) items.emplace_back(strv[i]);
    g_free(strv);
    g_variant_unref(uris);
    {
      // Recorded before the reply goes out, so once the caller has its answer `shown()` already
      // includes the call.
      std::lock_guard lock(mutex_);
      shown_.push_back(std::move(items));
    }
    // Each call gets exactly one reply, which uses up the invocation. A null value stands for the
    // empty tuple, as ShowItems declares no results.
    if (refuse_) g_dbus_method_invocation_return_error_literal(invocation, G_IO_ERROR, G_IO_ERROR_FAILED, "refused");
    else g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Set before the thread starts and never changed, so `answer` reads it without the lock.
  const bool refuse_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<std::vector<std::string>> shown_;
};

std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

TEST(Reveal, FileManagerThenXdgOpenThenWhatWasMissing) {
  dustpail::testing::TempDir dir;
  const fs::path item = dir.path() / "projects/web";
  fs::create_directories(item);
  const fs::path bin = dir.path() / "bin";
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  const fs::path asked = dir.path() / "xdg-open.log";
  // The script appends its arguments as one line, then exits with `status`, so a test sees both
  // that it ran and what it was given.
  const auto xdg_open = [&](int status) {
    dustpail::testing::write_file(bin / "xdg-open",
                                  "#!/bin/sh\necho \"$@\" >> '" + asked.string() + "'\nexit " + std::to_string(status) +
                                      "\n",
                                  0755);
  };
  // Reading also deletes the log, so each check sees only its own calls. A second call would add a
  // line and break the comparison.
  const auto opened = [&] {
    const std::string text = dustpail::testing::read_file(asked);
    fs::remove(asked);
    return text;
  };
  // Programs are looked up in the one folder given, never in the test's own PATH.
  GioOpener opener(bin.string());

  {
    SCOPED_TRACE("the file manager shows it");
    // A working xdg-open is put in place on purpose: the missing log below then shows it wasn't
    // needed, not that it was absent.
    xdg_open(0);
    FakeFileManager manager(false);
    EXPECT_TRUE(opener.reveal(item.string()));
    EXPECT_EQ(manager.shown(), (std::vector<std::vector<std::string>>{{uri_of(item)}}));
    EXPECT_FALSE(fs::exists(asked));
  }
  {
    SCOPED_TRACE("the file manager refuses: xdg-open opens the folder that holds the item");
    // The script from the block above is still there and exits 0. One recorded call shows the
    // manager was asked before the fallback.
    FakeFileManager manager(true);
    EXPECT_TRUE(opener.reveal(item.string()));
    EXPECT_EQ(manager.shown().size(), 1u);
    EXPECT_EQ(opened(), (dir.path() / "projects").string() + "\n");
  }

  const struct Case {
    const char* name;
    std::optional<int> xdg_open;  // nothing: not installed
    const char* sentence;         // nothing: revealed
  } cases[] = {
      {"no file manager, xdg-open opens it", 0, nullptr},
      {"no file manager, xdg-open fails", 4,
       "Couldn't show it: no file manager answers on the session bus, and xdg-open couldn't open the folder."},
      {"neither", std::nullopt,
       "Couldn't show it: no file manager answers on the session bus, and xdg-open isn't installed."},
  };
  // These rows need the name unowned, which holds because each fake manager's destructor waits for
  // its release.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin / "xdg-open");
    if (c.xdg_open) xdg_open(*c.xdg_open);
    // With no status, the opener gets the empty folder and finds no program. With 4, the script
    // runs and fails, which gives the other sentence.
    const auto shown = GioOpener(c.xdg_open ? bin.string() : empty.string()).reveal(item.string());
    if (!c.sentence) {
      EXPECT_TRUE(shown);
      EXPECT_EQ(opened(), (dir.path() / "projects").string() + "\n");
      continue;
    }
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().kind, FileError::Kind::Other);
    EXPECT_EQ(shown.error().text, c.sentence);
    // An error of kind Other keeps its text word for word, while NotFound below gets a sentence of
    // its own.
    EXPECT_EQ(app::reveal_failure(shown.error()), c.sentence);
  }

  // An item that is gone is told as such, whoever would have shown it.
  const auto gone = opener.reveal((dir.path() / "gone").string());
  // The last row left neither a manager nor the script, yet the answer is NotFound rather than
  // that row's sentence about xdg-open.
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, FileError::Kind::NotFound);
  EXPECT_EQ(app::reveal_failure(gone.error()), "Couldn't show it in Files: the file or folder is gone.");
}

}  // namespace
}  // namespace dustpail::host
