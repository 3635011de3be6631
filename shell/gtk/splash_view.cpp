/*
 * Draws the start-up splash in a GTK drawing area from a look and its sources. The fonts the look
 * names are first given to fontconfig, because Pango picks them when a line is laid out. Each draw
 * then runs paint, which has prepare decode the pictures, measures the whole stack of items to
 * centre it, and draws from top to bottom while a running y moves down. The state between draws
 * sits in one Splash that the widget owns and frees. The first draw also arranges the single call
 * of firstFrame.
 */
#include "shell/gtk/splash_view.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <woff2/decode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/base/strings.h"
#include "core/crypto/sha256.h"
#include "shell/scheme.h"

namespace qv::shell::gtk {

namespace {

// The page's splash in CSS pixels (frontend/src/screen/page.css, ".qv-splash").
constexpr double kGap = 14, kEmblem = 130, kEmblemBelow = 34, kBarWidth = 280, kBarHeight = 3,
                 kBarAbove = 10, kStartWidth = 0.04;

// Owns one reference to a GdkPixbuf and takes it over from the caller without adding one.
// Assigning from a temporary swaps the pointers, so the picture held before is released when the
// temporary dies.
struct Pixbuf {
  GdkPixbuf* p = nullptr;
  Pixbuf() = default;
  explicit Pixbuf(GdkPixbuf* v) : p(v) {}
  Pixbuf(const Pixbuf&) = delete;
  Pixbuf& operator=(const Pixbuf&) = delete;
  Pixbuf& operator=(Pixbuf&& o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~Pixbuf() {
    if (p) g_object_unref(p);
  }
};

// State of one splash between draws. sceneW and sceneH are the window size the scene was last made
// for, and drawn turns true on the first draw so that firstFrame is arranged once.
struct Splash {
  SplashLook look;
  SplashSources sources;
  std::function<void()> firstFrame;
  bool drawn = false;
  Pixbuf scene, logo;  // made on the first draw, at the window's size
  int sceneW = 0, sceneH = 0;
};

void setColour(cairo_t* cr, Rgb c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void addStop(cairo_pattern_t* p, double at, Rgb c) {
  cairo_pattern_add_color_stop_rgb(p, at, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

struct Box {
  int w, h;
  Fit fit;
};

// Handler of the loader's size-prepared signal, which comes once the picture's size is known and
// before its pixels are made. A 400 by 200 picture in a 130 by 130 box has the factors 0.325 and
// 0.65: Contain and Within give 130 by 65, Cover gives 260 by 130. A 50 by 50 picture grows to 130
// under Contain and stays at 50 under Within. The lower bound of 1 keeps a very flat picture from
// rounding to no height.
void fitBox(GdkPixbufLoader* l, gint pw, gint ph, gpointer d) {
  auto* b = static_cast<Box*>(d);
  double sx = double(b->w) / pw;
  double sy = double(b->h) / ph;
  double s = b->fit == Fit::Cover     ? std::max(sx, sy)
             : b->fit == Fit::Contain ? std::min(sx, sy)
                                      : std::min({sx, sy, 1.0});
  gdk_pixbuf_loader_set_size(l, std::max(1, int(std::lround(pw * s))),
                             std::max(1, int(std::lround(ph * s))));
}

// Decodes bytes (any format gdk-pixbuf reads: PNG, JPEG, SVG...) scaled to w by h as fit says.
GdkPixbuf* decode(std::string_view bytes, int w, int h, Fit fit) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  Box box{w, h, fit};
  // Without a positive width and height the picture keeps its own size. box may live on the stack
  // because the signal comes only during the write and close below.
  if (w > 0 && h > 0) g_signal_connect(loader, "size-prepared", G_CALLBACK(fitBox), &box);
  bool good = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), nullptr);
  // The close stands first in the condition so that it runs even after a failed write: a loader
  // has to be closed before its last reference goes.
  good = gdk_pixbuf_loader_close(loader, nullptr) && good;
  GdkPixbuf* pb = good ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader only lends its picture, so a reference is taken before the loader is released. The
  // caller owns the result.
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

// First file whose name has this start and this end; the part between, such as a content hash, may
// be anything. The list ends at an entry with a null name, and a null bundle finds nothing.
const EmbeddedFile* bundleFile(const EmbeddedFile* bundle, std::string_view prefix,
                               std::string_view suffix) {
  for (const EmbeddedFile* f = bundle; f && f->name; ++f) {
    std::string_view n = f->name;
    if (n.starts_with(prefix) && n.ends_with(suffix)) return f;
  }
  return nullptr;
}

// A font file in fontDir with these TrueType/OpenType bytes (WOFF2 is unpacked first: Pango's
// shaper reads no WOFF2), named by what it holds so that a file of that name is the same font.
// Empty when the bytes are no font this can read.
std::filesystem::path fontFile(std::string_view bytes, const std::filesystem::path& dir,
                               std::string_view stem) {
  std::string ttf;
  if (bytes.starts_with("wOF2")) {
    // The size stated in the file only decides the first allocation and is capped, so a false
    // header can't ask for any amount of memory. The string is cut to what was really written
    // afterwards.
    ttf.assign(std::min(woff2::ComputeWOFF2FinalSize(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                     bytes.size()),
                        woff2::kDefaultMaxSize),
               '\0');
    woff2::WOFF2StringOut sink(&ttf);
    if (!woff2::ConvertWOFF2ToTTF(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                  &sink))
      return {};
    ttf.resize(sink.Size());
    bytes = ttf;
  }
  using namespace std::string_view_literals;
  // The first literal needs its sv suffix: as a plain C string it would end at its leading zero,
  // and every input starts with an empty string.
  if (!bytes.starts_with("\0\1\0\0"sv) && !bytes.starts_with("OTTO") &&
      !bytes.starts_with("true") && !bytes.starts_with("ttcf"))
    return {};
  std::error_code ec;
  std::filesystem::path out = dir / (std::string(stem) + ".ttf");
  if (std::filesystem::exists(out, ec)) return out;
  std::filesystem::create_directories(dir, ec);
  // Written under another name and renamed when complete, so that an interrupted write leaves no
  // partial font under the final name, which the check above would accept on later starts.
  std::filesystem::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!o.flush()) return {};
  }
  std::filesystem::rename(tmp, out, ec);
  return ec ? std::filesystem::path() : out;
}

// An empty path, fontFile's sign of failure, counts as not added, so callers can pass its result
// straight on.
bool addToFontconfig(const std::filesystem::path& file) {
  return !file.empty() && FcConfigAppFontAddFile(FcConfigGetCurrent(),
                                                 reinterpret_cast<const FcChar8*>(file.c_str()));
}

// The design's own font files for the families the look names, as the page's @font-face rules
// load them: the look then names each by the family inside its file, which is what fontconfig
// matches (the design's name for it is only the page's alias).
bool addDesignFonts(SplashLook& look, const SplashSources& src) {
  if (look.fontFiles.empty() || !src.assets || src.fontDir.empty()) return false;
  bool added = false;
  // Pointers into the look, so that the assignment below renames the family in the look itself.
  for (std::string* family : {&look.titleFont, &look.uiFont, &look.bodyFont}) {
    for (const auto& f : look.fontFiles) {
      if (!equalFold(f.name, *family)) continue;
      std::optional<std::string> bytes = assetBytes(src.assets, f.file, 32u << 20);
      // Named by the first 24 hex digits of the content's hash: a changed font gets a new file
      // instead of matching the old one.
      std::filesystem::path file =
          bytes ? fontFile(*bytes, src.fontDir, "design-" + crypto::sha256Hex(*bytes).substr(0, 24))
                : std::filesystem::path();
      // A file that can't be read, unpacked or added is passed over, and the next one listed for
      // the same family gets its chance.
      if (!addToFontconfig(file)) continue;
      int count = 0;
      FcPattern* p =
          FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
      FcChar8* name = nullptr;
      // The name belongs to the pattern, so it is copied before the pattern is destroyed. If the
      // file yields no family name, the look keeps the one it had.
      if (p && FcPatternGetString(p, FC_FAMILY, 0, &name) == FcResultMatch && name)
        *family = reinterpret_cast<const char*>(name);
      if (p) FcPatternDestroy(p);
      added = true;
      // Has to stop here: the family may have just been renamed, and further files would be
      // compared with the new name.
      break;
    }
  }
  return added;
}

// The page's own fonts (@fontsource files in its bundle, "assets/cinzel-latin-700-normal-*.woff2")
// for the families the look names, unpacked once into fontDir and handed to fontconfig, so Pango
// draws the same letters as the page.
bool addPageFonts(const SplashLook& look, const SplashSources& src) {
  if (!src.bundle || src.fontDir.empty()) return false;
  // Prefixes of the wanted file names: "Times New Roman" becomes "assets/times-new-roman-". The
  // set drops repeats when two roles use one family.
  std::set<std::string> families;
  for (const std::string& name : {look.titleFont, look.uiFont, look.bodyFont}) {
    std::string f;
    for (char c : name)
      f += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    families.insert("assets/" + f + "-");
  }
  bool added = false;
  for (const EmbeddedFile* f = src.bundle; f->name; ++f) {
    std::string_view n = f->name;
    if (!n.ends_with(".woff2")) continue;
    bool wanted = false;
    for (const auto& p : families) wanted = wanted || n.starts_with(p);
    if (!wanted) continue;
    // The file names carry a hash of their content.
    std::filesystem::path name = std::filesystem::path(n).filename().replace_extension();
    // The call stands left of the "or" so that it runs for every wanted file, also after one has
    // been added.
    added = addToFontconfig(fontFile(f->bytes(), src.fontDir, name.string())) || added;
  }
  return added;
}

// Owns its layout. A layout that is still null means the line was not set, which paint uses to
// leave out the tagline. setText doesn't release an earlier layout, so each Text is set once.
struct Text {
  PangoLayout* layout = nullptr;
  int width = 0, height = 0;
  ~Text() {
    if (layout) g_object_unref(layout);
  }
};

// One line as the page sets it: the family with the page's fallbacks, a size in CSS pixels,
// letter spacing in em.
void setText(Text& t, cairo_t* cr, const std::string& text, const std::string& family,
             const char* fallback, double px, int weight, double spacingEm, bool upper) {
  t.layout = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = pango_font_description_new();
  std::string families = family + "," + fallback;
  pango_font_description_set_family(fd, families.c_str());
  // An absolute size is in pixels, unlike a size in points, which Pango would scale by the
  // screen's resolution.
  pango_font_description_set_absolute_size(fd, px * PANGO_SCALE);
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(t.layout, fd);
  pango_font_description_free(fd);
  PangoAttrList* attrs = pango_attr_list_new();
  // Converts em to Pango units: 0.3 em at 11 px is 3.3 px, times 1024 and rounded is 3379. The
  // list takes over the attribute.
  pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(
                                    static_cast<int>(std::lround(spacingEm * px * PANGO_SCALE))));
  pango_layout_set_attributes(t.layout, attrs);
  pango_attr_list_unref(attrs);
  if (upper) {
    char* up = g_utf8_strup(text.c_str(), -1);
    pango_layout_set_text(t.layout, up, -1);
    g_free(up);
  } else {
    pango_layout_set_text(t.layout, text.c_str(), -1);
  }
  pango_layout_get_pixel_size(t.layout, &t.width, &t.height);
}

// size is the outer diameter and the border lies inside it, as with a CSS border box: size 180
// with border 2 strokes at radius 89 and reaches out to 90. The line width stays set on cr
// afterwards.
void ring(cairo_t* cr, double cx, double cy, double size, double border, Rgb c, double alpha) {
  cairo_set_line_width(cr, border);
  setColour(cr, c, alpha);
  cairo_arc(cr, cx, cy, size / 2 - border / 2, 0, 2 * G_PI);
  cairo_stroke(cr);
}

// With screen on, black in the picture leaves what is beneath unchanged, so a black backdrop
// disappears. The save and restore keep that operator from later drawing.
void paintPixbuf(cairo_t* cr, GdkPixbuf* pb, double x, double y, double alpha, bool screen) {
  cairo_save(cr);
  if (screen) cairo_set_operator(cr, CAIRO_OPERATOR_SCREEN);
  gdk_cairo_set_source_pixbuf(cr, pb, x, y);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

// Makes the pictures paint needs. The scene is made again whenever the window size changes; a
// logo, once decoded, is kept, and while there is none each draw tries again.
void prepare(Splash& s, int w, int h) {
  const SplashLook& k = s.look;
  if (k.kind == "ornate" && (s.sceneW != w || s.sceneH != h)) {
    // The page blurs the scene by 3 pixels and enlarges it by 5 %: drawn from a quarter-size
    // copy, smoothly enlarged, it is as soft and far quicker to make.
    s.sceneW = w;
    s.sceneH = h;
    if (const EmbeddedFile* f = bundleFile(s.sources.bundle, "assets/scene-", ".svg"))
      s.scene =
          Pixbuf(decode(f->bytes(), int(w * 1.05 / 4) + 1, int(h * 1.05 / 4) + 1, Fit::Cover));
  }
  if (!s.logo.p) {
    if (k.kind == "logo")
      s.logo = Pixbuf(assetPixbuf(s.sources.assets, k.logo, int(w * 0.6), int(h * 0.5)));
    else if (k.kind == "ornate") {
      // The design's own picture comes first; the built-in emblem steps in when none is named or
      // it can't be decoded.
      if (!k.logo.empty())
        s.logo =
            Pixbuf(assetPixbuf(s.sources.assets, k.logo, int(kEmblem), int(kEmblem), Fit::Contain));
      if (!s.logo.p)
        s.logo = Pixbuf(decode(builtinLogoSvg(k), int(kEmblem), int(kEmblem), Fit::Within));
    }
  }
}

// Any kind other than "off", "logo" and "ornate" is drawn as plain: name, optional tagline, bar
// and label.
void paint(Splash& s, cairo_t* cr, int w, int h) {
  const SplashLook& k = s.look;
  setColour(cr, k.background);
  cairo_paint(cr);
  if (k.kind == "off") return;
  prepare(s, w, h);
  std::string kind = k.kind;
  if (kind == "logo" && !s.logo.p) kind = "plain";  // as the page does when the picture fails

  if (kind == "ornate" && s.scene.p) {
    cairo_save(cr);
    double sw = gdk_pixbuf_get_width(s.scene.p), sh = gdk_pixbuf_get_height(s.scene.p);
    // Covers 105 % of the window and centres the overhang. With a 316 by 211 copy in a 1200 by 800
    // window the scale is about 3.99 and the left edge lies at -30.
    double scale = std::max(w * 1.05 / sw, h * 1.05 / sh);
    cairo_translate(cr, (w - sw * scale) / 2, (h - sh * scale) / 2);
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, s.scene.p, 0, 0);
    // The filter belongs to the source pattern, so it can be set only after the pixbuf has become
    // the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr, 0.28);
    cairo_restore(cr);
  }

  Text name, tagline, label;
  // All lines are laid out before anything is placed, since the centred start needs the total
  // height.
  setText(label, cr, k.label, k.uiFont, "Times New Roman,Georgia,serif", 11, 400, 0.3, true);
  double height = label.height;
  int items = 1;
  double imageW = 0, imageH = 0;
  if (kind == "logo") {
    imageW = gdk_pixbuf_get_width(s.logo.p);
    imageH = gdk_pixbuf_get_height(s.logo.p);
    height += imageH;
    items += 1;
  } else {
    setText(name, cr, k.name, k.titleFont, "Times New Roman,Georgia,serif", 30, k.titleWeight, 0.16,
            k.titleUppercase);
    height += name.height;
    if (!k.tagline.empty()) {
      setText(tagline, cr, k.tagline, k.bodyFont, "Tahoma,Segoe UI,sans-serif", 13, 400, 0.12,
              false);
      height += 4 + tagline.height;
    }
    height += kBarAbove + kBarHeight;
    items += 2;
    if (kind == "ornate") {
      height += kEmblem + kEmblemBelow;
      items += 1;
    }
  }
  // Gaps lie between items: 1 for logo, 2 for plain, 3 for ornate. The tagline counts as part of
  // the name, 4 pixels below it. This sum has to match the steps y takes further down, or the
  // stack sits off centre.
  height += kGap * (items - 1);
  double y = std::round((h - height) / 2);
  const double cx = w / 2.0;

  if (kind == "ornate") {
    // Only the emblem's 130 pixels count in the layout. The rings share its centre and spill over:
    // the widest, 290, reaches 80 pixels past it on each side.
    double cy = y + kEmblem / 2;
    cairo_save(cr);
    const double dash[] = {3, 3};
    cairo_set_dash(cr, dash, 2, 0);
    ring(cr, cx, cy, 230, 1, k.accent, 0.3);
    cairo_restore(cr);
    ring(cr, cx, cy, 290, 1, k.accent, 0.13);
    ring(cr, cx, cy, 180, 2, k.accent, 0.3);
    // The page's ring shows the accent on its top border: the quarter between the diagonals.
    setColour(cr, k.accent);
    // Lies exactly on the 180 ring: same radius of 89, and the line width of 2 left by that last
    // ring call, which therefore has to come directly before.
    cairo_arc(cr, cx, cy, 89, -0.75 * G_PI, -0.25 * G_PI);
    cairo_stroke(cr);
    if (s.logo.p) {
      double lw = gdk_pixbuf_get_width(s.logo.p), lh = gdk_pixbuf_get_height(s.logo.p);
      paintPixbuf(cr, s.logo.p, std::round(cx - lw / 2), std::round(cy - lh / 2), 1, false);
    }
    y += kEmblem + kEmblemBelow + kGap;
  }
  if (kind == "logo") {
    paintPixbuf(cr, s.logo.p, std::round(cx - imageW / 2), y, 1, k.blackOut);
    y += imageH + kGap;
  } else {
    // The name in the title gradient, from the top of its line to the bottom.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, y, 0, y + name.height);
    addStop(g, 0, k.titleTop);
    addStop(g, 0.55, k.titleMid);
    addStop(g, 1, k.titleBottom);
    cairo_move_to(cr, std::round(cx - name.width / 2.0), y);
    pango_cairo_layout_path(cr, name.layout);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    y += name.height;
    if (tagline.layout) {
      y += 4;
      setColour(cr, k.muted);
      cairo_move_to(cr, std::round(cx - tagline.width / 2.0), y);
      pango_cairo_show_layout(cr, tagline.layout);
      y += tagline.height;
    }
    y += kGap + kBarAbove;
    double x = std::round(cx - kBarWidth / 2);
    setColour(cr, k.mutedSurface);
    // Drawing the tagline leaves a current point behind, and without a new sub-path the first arc
    // would be joined to it by a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + 1.5, y + 1.5, 1.5, G_PI / 2, 3 * G_PI / 2);
    cairo_arc(cr, x + kBarWidth - 1.5, y + 1.5, 1.5, -G_PI / 2, G_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The bar stands at its starting width, 280 * 0.04 = 11.2 pixels, and the gradient spans just
    // that part.
    double fill = kBarWidth * kStartWidth;
    cairo_pattern_t* f = cairo_pattern_create_linear(x, 0, x + fill, 0);
    addStop(f, 0, k.accentDeep);
    addStop(f, 1, k.accentBright);
    cairo_rectangle(cr, x, y, fill, kBarHeight);
    cairo_set_source(cr, f);
    cairo_fill(cr);
    cairo_pattern_destroy(f);
    y += kBarHeight + kGap;
  }
  setColour(cr, k.muted);
  cairo_move_to(cr, std::round(cx - label.width / 2.0), y);
  pango_cairo_show_layout(cr, label.layout);
}

}  // namespace

// The design's fonts go first because they may rename families, and the page's files are then
// looked up by the new names. Pango caches its matches, so the font map is told when a font was
// added.
SplashLook splashFonts(SplashLook look, const SplashSources& sources) {
  bool design = addDesignFonts(look, sources);
  if (addPageFonts(look, sources) || design)
    if (auto* map = pango_cairo_font_map_get_default(); PANGO_IS_FC_FONT_MAP(map))
      pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return look;
}

// The caller owns the returned reference.
GdkPixbuf* assetPixbuf(const AssetHandler& assets, const std::string& path, int width, int height,
                       Fit fit) {
  std::optional<std::string> bytes = assetBytes(assets, path, 8u << 20);
  return bytes ? decode(*bytes, width, height, fit) : nullptr;
}

GtkWidget* splashViewNew(const SplashLook& look, const SplashSources& sources,
                         std::function<void()> firstFrame) {
  auto* s = new Splash;
  s->look = splashFonts(look, sources);
  s->sources = sources;
  s->firstFrame = std::move(firstFrame);
  GtkWidget* area = gtk_drawing_area_new();
  // Ties the state to the widget: it is deleted with the area, so the draw handler's pointer holds
  // as long as the area can draw.
  g_object_set_data_full(
      G_OBJECT(area), "qv-splash", s, +[](gpointer p) { delete static_cast<Splash*>(p); });
  g_signal_connect(
      area, "draw", G_CALLBACK(+[](GtkWidget* wdg, cairo_t* cr, gpointer d) -> gboolean {
        auto* s = static_cast<Splash*>(d);
        paint(*s, cr, gtk_widget_get_allocated_width(wdg), gtk_widget_get_allocated_height(wdg));
        if (!s->drawn) {
          s->drawn = true;
          // Told once the frame that holds this drawing has gone to the screen.
          GdkFrameClock* clock = gtk_widget_get_frame_clock(wdg);
          // The callback moves to a heap copy owned by the signal connection, so it doesn't depend
          // on the Splash still existing when the frame ends. Without a frame clock it is called
          // directly.
          if (clock && s->firstFrame) {
            g_signal_connect_data(
                clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer p) {
                  auto* fn = static_cast<std::function<void()>*>(p);
                  if (*fn) (*fn)();
                  *fn = nullptr;
                  // after-paint comes with every frame, so the handler removes itself; the
                  // disconnect also leads to the heap copy being deleted.
                  g_signal_handlers_disconnect_by_data(c, p);
                }),
                new std::function<void()>(std::move(s->firstFrame)),
                +[](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); },
                GConnectFlags(0));
          } else if (s->firstFrame) {
            s->firstFrame();
          }
          // A moved-from function is in an unspecified state, so it is cleared explicitly.
          s->firstFrame = nullptr;
        }
        return TRUE;
      }),
      s);
  return area;
}

}  // namespace qv::shell::gtk
