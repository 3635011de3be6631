#include "shell/webview2/splash_window.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/base/strings.h"
#include "shell/fontname.h"
#include "shell/scheme.h"
#include "shell/webview2/splash_pictures.h"

namespace qv::shell::webview2 {

namespace fonts {
const EmbeddedFile* files();  // the page's fonts as zstd-compressed TrueType, built in by CMake
}

namespace {

constexpr const wchar_t* kClass = L"QvLauncherSplash";

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

struct Splash {
  SplashLook look;
  AssetHandler assets;
  std::function<void()> firstPaint;
  // Made on the first paint and again when the window's size changes.
  bool pictureRead = false;
  Picture picture;  // the design's own, as read
  Picture scene, logo;
  int sceneW = 0, sceneH = 0, logoW = 0, logoH = 0;
  double logoScale = 0;
};

COLORREF ref(Rgb c) {
  return RGB(c.r, c.g, c.b);
}

// A colour of the page drawn with transparency, over the splash's background.
COLORREF over(Rgb bg, Rgb c, double alpha) {
  auto m = [&](std::uint8_t a, std::uint8_t b) {
    return static_cast<BYTE>(std::lround(a + (b - a) * alpha));
  };
  return RGB(m(bg.r, c.r), m(bg.g, c.g), m(bg.b, c.b));
}

}  // namespace

void loadPageFonts(const SplashLook& look) {
  static std::mutex mu;
  static std::set<std::string> tried;
  std::lock_guard lock(mu);
  for (const std::string& stem : splashFontFiles(look)) {
    if (!tried.insert(stem).second) continue;
    const EmbeddedFile* f = fonts::files();
    while (f->name && f->name != stem + ".ttf.zst") ++f;
    if (!f->name) continue;  // a family the page does not carry: the system's or the fallback
    unsigned long long size = ZSTD_getFrameContentSize(f->data, f->size);
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (16u << 20))
      continue;
    std::string ttf(static_cast<std::size_t>(size), '\0');
    if (ZSTD_isError(ZSTD_decompress(ttf.data(), ttf.size(), f->data, f->size))) continue;
    DWORD faces = 0;
    // The process's own copy, kept for its lifetime (the splash may be made again).
    AddFontMemResourceEx(ttf.data(), static_cast<DWORD>(ttf.size()), nullptr, &faces);
  }
}

SplashLook loadDesignFonts(SplashLook look, const AssetHandler& assets) {
  std::map<std::string, std::string> inside;  // file, family: each file added once
  for (std::string* family : {&look.titleFont, &look.uiFont, &look.bodyFont})
    for (const auto& f : look.fontFiles) {
      if (!equalFold(f.name, *family)) continue;
      auto known = inside.find(f.file);
      if (known == inside.end()) {
        std::optional<std::string> bytes = assetBytes(assets, f.file, 32u << 20);
        // WOFF and WOFF2 have no reader here: those families keep the page's fallback.
        std::string name = bytes ? fontFamily(*bytes) : std::string();
        DWORD faces = 0;
        if (!name.empty() && !AddFontMemResourceEx(bytes->data(), static_cast<DWORD>(bytes->size()),
                                                   nullptr, &faces))
          name.clear();
        known = inside.emplace(f.file, name).first;
      }
      if (!known->second.empty()) *family = known->second;
      break;
    }
  return look;
}

HFONT splashFont(HDC dc, const std::string& family, const wchar_t* fallback, double px,
                 int weight) {
  auto make = [&](const std::wstring& face) {
    return CreateFontW(-static_cast<int>(std::lround(px)), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH, face.c_str());
  };
  std::wstring face = wide(family);
  if (!face.empty() && face.size() < LF_FACESIZE) {
    // GDI's mapper takes another face for one it does not have; what it took says whether the
    // design's family is there (the page's fonts loaded for this process are never listed).
    HFONT f = make(face);
    HGDIOBJ old = SelectObject(dc, f);
    wchar_t got[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, got);
    SelectObject(dc, old);
    if (_wcsicmp(got, face.c_str()) == 0) return f;
    DeleteObject(f);
  }
  return make(fallback);
}

namespace {

struct Line {
  std::wstring text;
  HFONT font = nullptr;
  int spacing = 0;  // extra pixels after every character (the page's letter-spacing)
  SIZE size{};
  ~Line() {
    if (font) DeleteObject(font);
  }
};

void measure(HDC dc, Line& l) {
  HGDIOBJ old = SelectObject(dc, l.font);
  SetTextCharacterExtra(dc, l.spacing);
  GetTextExtentPoint32W(dc, l.text.c_str(), static_cast<int>(l.text.size()), &l.size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  l.size.cy = tm.tmHeight + tm.tmExternalLeading;
  SelectObject(dc, old);
}

void show(HDC dc, const Line& l, int x, int y, COLORREF colour) {
  HGDIOBJ old = SelectObject(dc, l.font);
  SetTextCharacterExtra(dc, l.spacing);
  SetTextColor(dc, colour);
  TextOutW(dc, x, y, l.text.c_str(), static_cast<int>(l.text.size()));
  SelectObject(dc, old);
}

void gradient(HDC dc, RECT r, Rgb a, Rgb b, bool vertical) {
  TRIVERTEX v[2] = {{r.left, r.top, static_cast<COLOR16>(a.r << 8), static_cast<COLOR16>(a.g << 8),
                     static_cast<COLOR16>(a.b << 8), 0},
                    {r.right, r.bottom, static_cast<COLOR16>(b.r << 8),
                     static_cast<COLOR16>(b.g << 8), static_cast<COLOR16>(b.b << 8), 0}};
  GRADIENT_RECT g{0, 1};
  GradientFill(dc, v, 2, &g, 1, vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

void ring(HDC dc, int cx, int cy, double size, int width, COLORREF colour, bool dashed) {
  LOGBRUSH lb{BS_SOLID, colour, 0};
  DWORD dash[] = {3, 3};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | (dashed ? PS_USERSTYLE : PS_SOLID), width, &lb,
                          dashed ? 2 : 0, dashed ? dash : nullptr);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  int r = static_cast<int>(std::lround(size / 2 - width / 2.0));
  Ellipse(dc, cx - r, cy - r, cx + r, cy + r);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

std::wstring upper(std::wstring s) {
  if (!s.empty()) CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
  return s;
}

// The pictures as the GTK splash makes them (shell/gtk/splash_view.cpp): the scene covering
// the window, the design's picture fitted to its box (the ornate logo's 130 px box enlarges a
// smaller picture, as the page's object-fit does; the logo kind's picture is never enlarged
// beyond the page's pixels), and the built-in emblem when the ornate splash has no readable
// picture.
void prepare(Splash& s, int w, int h, double scale) {
  const SplashLook& k = s.look;
  if (k.kind == "ornate" && (s.sceneW != w || s.sceneH != h)) {
    s.sceneW = w;
    s.sceneH = h;
    s.scene = scene(w, h, k.background);
  }
  if (!s.pictureRead) {
    s.pictureRead = true;
    if (k.kind == "logo" || k.kind == "ornate") s.picture = assetPicture(s.assets, k.logo);
  }
  if (s.logoW == w && s.logoH == h && s.logoScale == scale) return;
  s.logoW = w;
  s.logoH = h;
  s.logoScale = scale;
  const int box = static_cast<int>(std::lround(130 * scale));
  if (k.kind == "logo")
    s.logo = fitted(s.picture, static_cast<int>(w * 0.6), static_cast<int>(h * 0.5), scale);
  else if (k.kind == "ornate")
    s.logo = s.picture ? fitted(s.picture, box, box, box) : emblem(k, box);
}

// The page's splash (frontend/src/screen/page.css, ".qv-splash") in device pixels, on a
// top-down 32-bit DIB section whose pixels are bits.
void paint(Splash& s, HDC dc, std::uint32_t* bits, int w, int h, double scale) {
  const SplashLook& k = s.look;
  RECT all{0, 0, w, h};
  HBRUSH bg = CreateSolidBrush(ref(k.background));
  FillRect(dc, &all, bg);
  DeleteObject(bg);
  if (k.kind == "off") return;
  prepare(s, w, h, scale);
  SetBkMode(dc, TRANSPARENT);
  auto px = [&](double v) { return static_cast<int>(std::lround(v * scale)); };
  // A logo splash whose picture cannot be read is the plain one, as on the page.
  const bool ornate = k.kind == "ornate", logo = k.kind == "logo" && s.logo;
  // The pictures go straight into the pixels, after what GDI has drawn so far.
  auto lay = [&](const Picture& p, int x, int y, bool screen) {
    GdiFlush();
    blend(bits, w, h, p, x, y, 1, screen);
  };
  if (ornate && s.scene) {
    GdiFlush();
    layScene(bits, w, h, s.scene);
  }

  Line name, tagline, label;
  label.text = upper(wide(k.label));
  label.font = splashFont(dc, k.uiFont, L"Times New Roman", 11 * scale, FW_NORMAL);
  label.spacing = px(11 * 0.3);
  measure(dc, label);
  int height = label.size.cy, items = 1;
  if (logo) {
    height += s.logo.height;
    items += 1;
  } else {
    name.text = k.titleUppercase ? upper(wide(k.name)) : wide(k.name);
    name.font = splashFont(dc, k.titleFont, L"Times New Roman", 30 * scale, k.titleWeight);
    name.spacing = px(30 * 0.16);
    measure(dc, name);
    height += name.size.cy + px(10) + px(3);
    items += 2;
    if (!k.tagline.empty()) {
      tagline.text = wide(k.tagline);
      tagline.font = splashFont(dc, k.bodyFont, L"Tahoma", 13 * scale, FW_NORMAL);
      tagline.spacing = px(13 * 0.12);
      measure(dc, tagline);
      height += px(4) + tagline.size.cy;
    }
    if (ornate) {
      height += px(130) + px(34);
      items += 1;
    }
  }
  height += px(14) * (items - 1);
  int y = (h - height) / 2;
  const int cx = w / 2;

  if (ornate) {
    int cy = y + px(65);
    ring(dc, cx, cy, 230 * scale, std::max(1, px(1)), over(k.background, k.accent, 0.3), true);
    ring(dc, cx, cy, 290 * scale, std::max(1, px(1)), over(k.background, k.accent, 0.13), false);
    ring(dc, cx, cy, 180 * scale, std::max(1, px(2)), over(k.background, k.accent, 0.3), false);
    // The accent on the ring's top border: the quarter between the diagonals.
    LOGBRUSH lb{BS_SOLID, ref(k.accent), 0};
    HPEN pen =
        ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, std::max(1, px(2)), &lb, 0, nullptr);
    HGDIOBJ old = SelectObject(dc, pen);
    int r = px(89);
    int d = static_cast<int>(std::lround(r / std::sqrt(2.0)));
    Arc(dc, cx - r, cy - r, cx + r, cy + r, cx + d, cy - d, cx - d, cy - d);
    SelectObject(dc, old);
    DeleteObject(pen);
    if (s.logo)
      lay(s.logo, static_cast<int>(std::lround(cx - s.logo.width / 2.0)),
          static_cast<int>(std::lround(cy - s.logo.height / 2.0)), false);
    y += px(130) + px(34) + px(14);
  }
  if (logo) {
    lay(s.logo, static_cast<int>(std::lround(cx - s.logo.width / 2.0)), y, k.blackOut);
    y += s.logo.height + px(14);
  } else {
    // The name in the title gradient: its letters as the clip of two vertical fills.
    int x = cx - name.size.cx / 2;
    HGDIOBJ old = SelectObject(dc, name.font);
    SetTextCharacterExtra(dc, name.spacing);
    BeginPath(dc);
    TextOutW(dc, x, y, name.text.c_str(), static_cast<int>(name.text.size()));
    EndPath(dc);
    SelectObject(dc, old);
    SaveDC(dc);
    SelectClipPath(dc, RGN_COPY);
    int mid = y + static_cast<int>(std::lround(name.size.cy * 0.55));
    gradient(dc, RECT{x, y, x + name.size.cx, mid}, k.titleTop, k.titleMid, true);
    gradient(dc, RECT{x, mid, x + name.size.cx, y + name.size.cy}, k.titleMid, k.titleBottom, true);
    RestoreDC(dc, -1);
    y += name.size.cy;
    if (!tagline.text.empty()) {
      y += px(4);
      show(dc, tagline, cx - tagline.size.cx / 2, y, ref(k.muted));
      y += tagline.size.cy;
    }
    y += px(14) + px(10);
    RECT track{cx - px(140), y, cx - px(140) + px(280), y + px(3)};
    HBRUSH t = CreateSolidBrush(ref(k.mutedSurface));
    FillRect(dc, &track, t);
    DeleteObject(t);
    gradient(dc,
             RECT{track.left, track.top, track.left + std::max(1, px(280 * 0.04)), track.bottom},
             k.accentDeep, k.accentBright, false);
    y += px(3) + px(14);
  }
  show(dc, label, cx - label.size.cx / 2, y, ref(k.muted));
}

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* s = reinterpret_cast<Splash*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r{};
      GetClientRect(hwnd, &r);
      // Drawn off screen, on pixels of our own for the pictures, and shown in one piece.
      HDC mem = CreateCompatibleDC(dc);
      BITMAPINFO bi{};
      bi.bmiHeader = {sizeof(BITMAPINFOHEADER), r.right, -r.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      void* bits = nullptr;
      HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
      if (bmp && bits) {
        HGDIOBJ old = SelectObject(mem, bmp);
        if (s)
          paint(*s, mem, static_cast<std::uint32_t*>(bits), r.right, r.bottom,
                GetDpiForWindow(hwnd) / 96.0);
        BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteObject(bmp);
      }
      DeleteDC(mem);
      EndPaint(hwnd, &ps);
      if (s && s->firstPaint) std::exchange(s->firstPaint, nullptr)();
      return 0;
    }
    case WM_NCDESTROY:
      delete s;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

HWND createSplashWindow(HWND parent, const SplashLook& look, AssetHandler assets,
                        std::function<void()> firstPaint) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);  // already there when a second shell of this process runs
  RECT r{};
  GetClientRect(parent, &r);
  loadPageFonts(look);
  auto* s = new Splash;
  s->look = loadDesignFonts(look, assets);
  s->assets = std::move(assets);
  s->firstPaint = std::move(firstPaint);
  HWND w = CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, r.right,
                           r.bottom, parent, nullptr, module, s);
  if (!w) delete s;
  return w;
}

}  // namespace qv::shell::webview2
