// cardart: turns one of our SVG drawings (ui/art) into the PNG the share cards embed, at the
// pixel size the cards expect. Run by the build only.
//
//   cardart IN.svg OUT.png WIDTH HEIGHT [opaque]
//
// The drawing is fitted into WIDTH×HEIGHT keeping its proportions; "opaque" writes a picture
// without an alpha channel (the drawing must then paint its own background).
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: cardart IN.svg OUT.png WIDTH HEIGHT [opaque]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    std::fprintf(stderr, "cardart: can't read %s\n", argv[1]);
    return 1;
  }
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  const bool opaque = argc == 6 && std::string(argv[5]) == "opaque";
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "cardart: bad size\n");
    return 1;
  }
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!handle) {
    std::fprintf(stderr, "cardart: %s: %s\n", argv[1], error ? error->message : "unreadable");
    return 1;
  }
  cairo_surface_t* surface = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  if (opaque) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  int status = 0;
  if (!drawn) {
    std::fprintf(stderr, "cardart: %s: %s\n", argv[1], error ? error->message : "can't draw");
    status = 1;
  } else if (cairo_surface_write_to_png(surface, argv[2]) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cardart: can't write %s\n", argv[2]);
    status = 1;
  }
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  if (error) g_error_free(error);
  return status;
}
