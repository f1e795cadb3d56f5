/*
 * Turns a finished SVG document into PNG bytes and writes such bytes to a new file. `render` takes
 * the lock, makes the card fonts this thread's default, lets librsvg draw onto a cairo surface,
 * and hands that surface to `encode_png`. The wrappers for the card families only build the
 * document first. The font configuration is loaded once per process and shared, while font maps
 * belong to threads, so code that touches either must hold `g_render_mutex` and call
 * `use_card_fonts` first. Failures come back as error texts in the `Result`.
 */
#include "core/activity/card_render.h"

#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangofc-font.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/activity/card_assets.h"
#include "core/activity/card_svg.h"
#include "core/base/fd.h"
#include "core/base/text.h"
#include "core/base/time.h"

namespace dustpail::card {

namespace {

// The five faces in a private fontconfig configuration. Fontconfig reads fonts only from
// paths, so each face's bytes sit in a sealed in-memory file reached through /proc/self/fd;
// the descriptors stay open for the life of the process.
struct Fonts {
  // Created once and not destroyed, because the font maps of the rendering threads keep using it.
  FcConfig* config = nullptr;
  // Lets `pick_font` turn a /proc/self/fd path back into the face's own file name.
  std::vector<std::pair<std::string, std::string>> files;  // fontconfig's path, face file name
};

// Gives an invalid descriptor when the file can't be created or filled; a half-filled one is
// closed on return by its owner.
UniqueFd sealed_file(std::string_view name, std::string_view bytes) {
  UniqueFd fd(memfd_create(std::string(name).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) return {};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as failure, otherwise the loop could spin forever.
    if (n <= 0) return {};
    done += static_cast<std::size_t>(n);
  }
  // The seals come after the last write, since the write seal would refuse it. The final seal
  // fixes the set, so none can be added later.
  fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

const Fonts& fonts() {
  static const Fonts loaded = [] {
    Fonts f;
    f.config = FcConfigCreate();
    for (const auto& face : assets::faces()) {
      UniqueFd fd = sealed_file(face.name, face.bytes);
      // A face that can't be stored is skipped and the others still load.
      if (!fd.valid()) continue;
      // `release` gives up ownership on purpose: the path works only while the descriptor is open,
      // and fontconfig may open the file long after this function has returned.
      const std::string path = fmt::format("/proc/self/fd/{}", fd.release());
      if (FcConfigAppFontAddFile(f.config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
        f.files.emplace_back(path, std::string(face.name));
      }
    }
    return f;
  }();
  return loaded;
}

// Held for every use of the card faces' configuration. Each thread has a font map of its own,
// but they all share that one fontconfig configuration, which isn't made to be used from two
// threads at once; a card takes a fraction of a second and people ask for them one by one.
std::mutex g_render_mutex;

// Makes this thread's default text font map one that sees only the card faces. Pango keeps
// one default per thread, so windows drawn on other threads keep the system's fonts.
void use_card_fonts() {
  // One flag per thread, because Pango's default font map is per thread as well.
  thread_local bool installed = false;
  if (installed) return;
  // The FreeType backend is asked for by name, as setting a fontconfig configuration needs a
  // `PangoFcFontMap`. If there is none, the flag stays unset and the next call tries again.
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!map) return;
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), fonts().config);
  pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(map));
  // Pango holds its own reference to the default map, so this drops only ours.
  g_object_unref(map);
  installed = true;
}

// Takes over the error and frees it, so the caller must not use it afterwards. The fallback serves
// when there is no error or it carries no message.
std::string gerror_text(GError* error, std::string_view fallback) {
  std::string out = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return out;
}

// The surface as an 8-bit RGBA PNG, also when every pixel is opaque (cairo's own writer
// would drop the alpha channel then).
Result<std::string> encode_png(cairo_surface_t* surface) {
  // Cairo may still hold pending drawing; the flush puts it into the pixels before they are read
  // directly.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  if (!pixbuf) return fail("bad size");
  const int out_stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* out = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < h; ++y) {
    // Both images may pad their rows, so each row start is computed from that image's own stride.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    guchar* o = out + static_cast<std::ptrdiff_t>(y) * out_stride;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = row[x];  // premultiplied ARGB in native order
      const unsigned a = p >> 24;
      // Undoes the premultiplication with rounding: colour 64 at alpha 128 becomes (64 · 255 + 64)
      // / 128 = 128. At alpha 255 the colour stays as it was, and alpha 0 gives 0 without
      // dividing.
      auto un = [a](unsigned c) { return static_cast<guchar>(a == 0 ? 0 : (c * 255 + a / 2) / a); };
      o[4 * x] = un((p >> 16) & 0xFF);
      o[4 * x + 1] = un((p >> 8) & 0xFF);
      o[4 * x + 2] = un(p & 0xFF);
      o[4 * x + 3] = static_cast<guchar>(a);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return fail(gerror_text(error, "The card couldn't be encoded."));
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}


}  // namespace

// Every early return has to release what exists so far, in plain C style: the handle, the surface
// and the error text.
Result<std::string> render(std::string_view document, double scale) {
  const std::lock_guard hold(g_render_mutex);
  use_card_fonts();
  GError* error = nullptr;
  // No base address: librsvg then loads nothing but data: URIs.
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(document.data()), document.size(), &error);
  if (!handle) return fail(gerror_text(error, "The card couldn't be read."));
  const double w = std::floor(1200 * scale);
  const double h = std::floor(675 * scale);
  // Written as a negated test so that a NaN scale fails as well. A scale of 1.5 gives 1800 by 1012
  // pixels; 0.001 floors to 0 and is refused. The upper bound keeps the casts to int in range.
  if (!(w >= 1 && h >= 1 && w <= INT_MAX && h <= INT_MAX)) {
    g_object_unref(handle);
    return fail("bad size");
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
  // Cairo reports failure through the surface's status instead of a null pointer, for instance
  // when a side is too long for it. Such a surface is still destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return fail("bad size");
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  // The viewport stays in card units because the context is already scaled; scaling it too would
  // enlarge the card twice.
  const RsvgRectangle viewport{0, 0, 1200, 675};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!drawn) {
    cairo_surface_destroy(surface);
    return fail(gerror_text(error, "The card couldn't be drawn."));
  }
  auto png_bytes = encode_png(surface);
  cairo_surface_destroy(surface);
  return png_bytes;
}

Result<std::string> png(const CardData& d, Layout kind, bool hide_names, double scale) {
  return render(svg(d, kind, hide_names), scale);
}

Result<std::string> week_png(const review::Week& w, bool hide_names, double scale) {
  return render(week_svg(w, hide_names), scale);
}

Result<std::string> ai_card_png(const aiweek::AiWeek& w, Layout kind, double scale) {
  return render(ai_card_svg(w, kind), scale);
}

Result<fs::path> save_png(const Env& env, const fs::path& folder, Layout kind, std::string_view png_bytes) {
  const std::string base = fmt::format("DustPail {} {}", file_word(kind), time::local_format(env.now(), "%Y-%m-%d %H.%M.%S"));
  const std::string where = text::path_text(folder);
  for (int i = 1; i <= 99; ++i) {
    const fs::path path = folder / (i == 1 ? base + ".png" : fmt::format("{} {}.png", base, i));
    // Exclusive creation tests and claims the name in one step, so a file that appears meanwhile
    // isn't overwritten. A taken name leads to the next number, any other error ends the search.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fail(fmt::format("Couldn't save the card in {} ({}).", where, os_error_text(errno)));
    }
    std::size_t done = 0;
    int err = 0;
    while (done < png_bytes.size()) {
      const ssize_t n = ::write(fd.get(), png_bytes.data() + done, png_bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        err = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so the result counts. `release`
    // comes first so that the owner doesn't close the descriptor a second time.
    if (err == 0 && ::close(fd.release()) != 0) err = errno;
    if (err != 0) {
      // Closes the descriptor if writing failed; after a failed close it holds nothing any more.
      // The incomplete file is then removed.
      fd.reset();
      ::unlink(path.c_str());
      return fail(fmt::format("Couldn't write {} ({}).", text::path_text(path), os_error_text(err)));
    }
    return path;
  }
  return fail(fmt::format("Couldn't find a free file name in {}. Try again in a second.", where));
}

// Uses the same lock and font map as `render`, so the answer is the one a card would get. Fields
// stay empty or 0 when no font or no matching property is found.
FontPick pick_font(std::string_view family) {
  const std::lock_guard hold(g_render_mutex);
  use_card_fonts();
  FontPick out;
  out.asked = std::string(family);
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, out.asked.c_str());
  pango_font_description_set_size(desc, 20 * PANGO_SCALE);
  PangoFont* font = pango_font_map_load_font(map, context, desc);
  if (font && PANGO_IS_FC_FONT(font)) {
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcChar8* s = nullptr;
    // The strings belong to the pattern, which lives with the font, so they are copied before the
    // font is released.
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &s) == FcResultMatch) out.family = reinterpret_cast<char*>(s);
    if (FcPatternGetString(pattern, FC_STYLE, 0, &s) == FcResultMatch) out.style = reinterpret_cast<char*>(s);
    double weight = 0;
    if (FcPatternGetDouble(pattern, FC_WEIGHT, 0, &weight) == FcResultMatch) {
      // Fontconfig has its own weight scale, with 80 for regular and 180 for semibold; this
      // converts to 400 and 600.
      out.weight = static_cast<int>(FcWeightToOpenTypeDouble(weight));
    } else if (int iw = 0; FcPatternGetInteger(pattern, FC_WEIGHT, 0, &iw) == FcResultMatch) {
      out.weight = FcWeightToOpenType(iw);
    }
    if (FcPatternGetString(pattern, FC_FILE, 0, &s) == FcResultMatch) {
      out.file = reinterpret_cast<char*>(s);
      for (const auto& [path, name] : fonts().files) {
        if (path == out.file) out.file = name;
      }
    }
  }
  if (font) g_object_unref(font);
  pango_font_description_free(desc);
  g_object_unref(context);
  return out;
}

// These names must stay equal to the ones `finish_svg` writes into the document.
std::vector<std::string> face_families() {
  return {"Bricolage Grotesque SemiBold", "Bricolage Grotesque ExtraBold", "JetBrains Mono", "JetBrains Mono SemiBold",
          "Caveat SemiBold"};
}

}  // namespace dustpail::card
