// The layers as the includes show them: core's platform folder stands on nothing of the program
// above it, and no command body names GLib, GTK or WebKit (the host plugs those in).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dustpail::app {
namespace {

namespace fs = std::filesystem;

// The "#include" lines of the .h and .cpp files of a source folder, as "file: line".
std::vector<std::string> includes_in(const std::string& folder, bool (*allowed)(const std::string&)) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(fs::path(DUSTPAIL_SOURCE_DIR) / folder)) {
    const auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) {
      if (line.starts_with("#include") && !allowed(line)) out.push_back(entry.path().filename().string() + ": " + line);
    }
  }
  return out;
}

// Besides itself and the system, only core's leaf headers (results, JSON, time, priority), which
// include nothing of the program.
TEST(Layers, PlatformIncludesOnlyItselfTheSystemAndCoresLeafHeaders) {
  const auto allowed = [](const std::string& line) {
    if (line.find('<') != std::string::npos || line.find("\"core/platform/") != std::string::npos) return true;
    for (const char* leaf : {"\"core/base/result.h\"", "\"core/base/json.h\"", "\"core/base/time.h\"",
                             "\"core/base/priority.h\""}) {
      if (line.find(leaf) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_EQ(includes_in("core/platform", allowed), std::vector<std::string>{});
}

TEST(Layers, CommandBodiesNameNoToolkit) {
  const auto allowed = [](const std::string& line) {
    for (const char* toolkit : {"<glib", "<gio/", "<gtk/", "<gdk/", "<webkit", "<jsc/"}) {
      if (line.find(toolkit) != std::string::npos) return false;
    }
    return true;
  };
  EXPECT_EQ(includes_in("app/commands", allowed), std::vector<std::string>{});
}

}  // namespace
}  // namespace dustpail::app
