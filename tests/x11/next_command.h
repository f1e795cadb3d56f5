// How the test windows (the entry window, the web window) read the test's commands.
#pragma once

#include <gtk/gtk.h>

#include <string>

// Reads the next command line on `ch` into `cmd`, without its line end. False once the test has
// closed it: the window's main loop ends.
inline bool next_command(GIOChannel* ch, std::string& cmd) {
  gchar* line = nullptr;
  gsize len = 0;
  if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL || line == nullptr) {
    g_free(line);
    gtk_main_quit();
    return false;
  }
  cmd = line;
  g_free(line);
  while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
  return true;
}
