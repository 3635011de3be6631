// The window's own splash under Wine: a real child window painted on Wine's desktop and read
// back pixel by pixel. The pictures are what GDI cannot draw and the window makes itself: the
// page's scene, the built-in emblem in the design's title colours, and the design's pictures
// from the assets handler (PNG made here with WIC's encoder).
// QV_SPLASH_SHOTS names a folder that receives what each case saw, as PNG, for a person to look
// at.

#include "shell/webview2/splash_window.h"

#include <gtest/gtest.h>
#include <wincodec.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/webview2/com.h"

namespace qv::shell::webview2 {

namespace fonts {
const EmbeddedFile* files();
}

namespace {

constexpr int kWidth = 900, kHeight = 600;

struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> px;  // 0x00RRGGBB, top row first
  Rgb at(int x, int y) const {
    std::uint32_t v = px[std::size_t(y) * width + x];
    return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  }
};

// Encodes width by height pixels (0xAARRGGBB, not premultiplied) as a PNG with WIC.
std::string png(int width, int height, const std::vector<std::uint32_t>& px) {
  ComPtr<IWICImagingFactory> wic;
  ComPtr<IStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  std::string out;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(wic.put()))) ||
      FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put())) ||
      FAILED(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
      FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(width, height)) || FAILED(frame->SetPixelFormat(&format)) ||
      format != GUID_WICPixelFormat32bppBGRA ||
      FAILED(frame->WritePixels(height, width * 4, static_cast<UINT>(px.size() * 4),
                                reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(px.data())))) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit()))
    return out;
  HGLOBAL mem = nullptr;
  if (SUCCEEDED(GetHGlobalFromStream(stream.get(), &mem))) {
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    if (void* p = GlobalLock(mem)) {
      out.assign(static_cast<const char*>(p), static_cast<std::size_t>(st.cbSize.QuadPart));
      GlobalUnlock(mem);
    }
  }
  return out;
}

// A picture of width by height in one colour, its left half black when blackLeft.
std::string solidPng(int width, int height, std::uint32_t argb, bool blackLeft = false) {
  std::vector<std::uint32_t> px(std::size_t(width) * height, argb);
  if (blackLeft)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width / 2; ++x) px[std::size_t(y) * width + x] = 0xff000000u;
  return png(width, height, px);
}

// The design's files, served as the launcher's handler serves them.
AssetHandler serve(std::vector<std::pair<std::string, std::string>> files) {
  return [files = std::move(files)](const AssetRequest& req) -> std::optional<AssetResponse> {
    for (const auto& [path, bytes] : files)
      if (req.path == "/" + path) {
        auto body = std::make_shared<std::string>(bytes);
        return AssetResponse{200,
                             {},
                             [body](std::uint64_t off, std::size_t n) -> Result<std::string> {
                               return body->substr(static_cast<std::size_t>(off), n);
                             },
                             body->size()};
      }
    return std::nullopt;
  };
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Opens a window with the splash over it, waits for its first paint and reads what it shows.
Pixels shown(const SplashLook& look, AssetHandler assets, const char* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvSplashTestParent";
  RegisterClassExW(&wc);
  HWND parent = CreateWindowExW(0, wc.lpszClassName, L"splash", WS_POPUP | WS_VISIBLE, 0, 0, kWidth,
                                kHeight, nullptr, nullptr, wc.hInstance, nullptr);
  bool painted = false;
  HWND splash = createSplashWindow(parent, look, std::move(assets), [&] { painted = true; });
  Pixels out;
  if (!parent || !splash) return out;
  UpdateWindow(splash);
  for (int i = 0; i < 3000 && !painted; ++i) {
    pump();
    Sleep(10);
  }
  if (painted) {
    pump();
    RECT r{};
    GetClientRect(splash, &r);
    out.width = r.right;
    out.height = r.bottom;
    out.px.resize(std::size_t(r.right) * r.bottom);
    HDC dc = GetDC(splash);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), r.right, -r.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
    GdiFlush();
    std::copy_n(static_cast<const std::uint32_t*>(bits), out.px.size(), out.px.begin());
    for (auto& v : out.px) v &= 0xffffffu;
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(splash, dc);
    if (const char* dir = std::getenv("QV_SPLASH_SHOTS"); dir && *dir) {
      std::vector<std::uint32_t> opaque(out.px);
      for (auto& v : opaque) v |= 0xff000000u;
      std::string bytes = png(out.width, out.height, opaque);
      std::string file = std::string(dir) + "\\" + name + ".png";
      if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    }
  }
  DestroyWindow(parent);
  pump();
  return out;
}

int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

Rgb mixed(Rgb a, Rgb b, double t) {
  auto m = [t](int x, int y) { return std::uint8_t(std::lround(x + (y - x) * t)); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// The title gradient of the look at position t.
Rgb titleAt(const SplashLook& k, double t) {
  return t < 0.5 ? mixed(k.titleTop, k.titleMid, t / 0.5)
                 : mixed(k.titleMid, k.titleBottom, (t - 0.5) / 0.5);
}

// The rows of the longest run down column x of pixels with a channel of at least 100.
std::pair<int, int> brightRun(const Pixels& p, int x) {
  std::pair<int, int> best{0, 0};
  for (int y = 0, from = -1; y <= p.height; ++y) {
    bool bright = false;
    if (y < p.height) {
      Rgb c = p.at(x, y);
      bright = std::max({c.r, c.g, c.b}) >= 100;
    }
    if (bright && from < 0) from = y;
    if (!bright && from >= 0) {
      if (y - from > best.second - best.first) best = {from, y};
      from = -1;
    }
  }
  return best;
}

// The longest run of pixels of colour c within a tolerance in any row.
int widestRun(const Pixels& p, Rgb c, int tolerance) {
  int best = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0, run = 0; x < p.width; ++x) {
      run = distance(p.at(x, y), c) <= tolerance ? run + 1 : 0;
      best = std::max(best, run);
    }
  return best;
}

class SplashWindow : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }
};

// Title colours far apart, so a pixel tells its place in the gradient.
std::string colours(const char* background) {
  return std::string(R"("colors":{"background":")") + background +
         R"(","accent":"#3060c0","text":"#000000",)"
         R"("titleTop":"#ff0000","titleMid":"#00ff00","titleBottom":"#0000ff"})";
}

// The ornate splash shows the page's scene at 28 % over its background, and the design's logo,
// or the built-in emblem in the title colours when there is none or it cannot be read.
TEST_F(SplashWindow, OrnateShowsTheSceneAndTheEmblemOrTheLogo) {
  // Smaller than the emblem's box, which it fills as the page's object-fit does.
  const std::string orange = solidPng(60, 60, 0xffe5562au);
  struct Case {
    const char* name;
    const char* logo;  // brand.logo
    std::string bytes;
    bool emblem;
  } cases[] = {
      {"ornate-emblem", "", "", true},
      {"ornate-logo", "brand/logo.png", orange, false},
      // WIC reads no SVG, and a broken file is no picture either: the emblem, as on the page.
      {"ornate-svg", "brand/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", true},
      {"ornate-broken", "brand/logo.png", orange.substr(0, 60), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string theme = "{" + colours("#404040") + R"(,"brand":{"logo":")" + c.logo + "\"}}";
    SplashLook k = splashLook(theme, "Ardenfall", "", "Loading");
    ASSERT_EQ(k.kind, "ornate");
    Pixels p = shown(k, serve({{c.logo, c.bytes}}), c.name);
    ASSERT_EQ(p.width, kWidth);
    // The scene's dark sky and hills at 28 % over the grey (64): about 28 % darker.
    for (auto [x, y] : {std::pair{5, 5}, std::pair{kWidth - 5, kHeight - 5}}) {
      Rgb bg = p.at(x, y);
      for (int v : {bg.r, bg.g, bg.b}) {
        EXPECT_GE(v, 64 * 0.72 - 2) << x << "," << y << ": " << hex(bg);
        EXPECT_LE(v, 64 * 0.72 + 0.28 * 40) << x << "," << y << ": " << hex(bg);
      }
    }
    // Down the middle column: the sword of the emblem (its blade, guard, grip and pommel run
    // from 48 to 160 of its 200 units, drawn at 130 pixels) or the logo.
    const int cx = kWidth / 2;
    auto [top, bottom] = brightRun(p, cx);
    if (c.emblem) {
      const double unit = 130 / 200.0;
      EXPECT_NEAR(bottom - top, (160 - 48) * unit, 3);
      // The blade's gradient spans its own box (48 to 136): a quarter and 80 % of the way down.
      for (double at : {0.25, 0.8}) {
        int y = top + static_cast<int>(std::lround(at * 88 * unit));
        EXPECT_LE(distance(p.at(cx, y), titleAt(k, at)), 40)
            << "at " << at << ": " << hex(p.at(cx, y)) << " against " << hex(titleAt(k, at));
      }
    } else {
      EXPECT_EQ(bottom - top, 130);
      EXPECT_EQ(hex(p.at(cx, (top + bottom) / 2)), "#e5562a");
    }
  }
}

// The logo splash shows the design's picture fitted to 60 % by 50 % of the window and never
// enlarged; with "black out" its black leaves the background as it was. One that cannot be read
// gives the plain splash: the name and the bar.
TEST_F(SplashWindow, LogoShowsTheDesignsPictureOrThePlainSplash) {
  const Rgb grey{0xc0, 0xc0, 0xc0}, orange{0xe5, 0x56, 0x2a};
  auto screen = [](Rgb a, Rgb b) {
    auto s = [](int x, int y) { return std::uint8_t(x + y - x * y / 255); };
    return Rgb{s(a.r, b.r), s(a.g, b.g), s(a.b, b.b)};
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool blackOut;
    int width, height;  // as drawn; 0: the plain splash
    Rgb left, right;    // the middles of the picture's halves
  } cases[] = {
      {"logo-small", solidPng(200, 100, 0xffe5562au), false, 200, 100, orange, orange},
      {"logo-large", solidPng(1200, 400, 0xffe5562au), false, 540, 180, orange, orange},
      {"logo-black", solidPng(200, 100, 0xffe5562au, true), false, 200, 100, Rgb{}, orange},
      {"logo-black-out", solidPng(200, 100, 0xffe5562au, true), true, 200, 100, grey,
       screen(orange, grey)},
      {"logo-broken", "GIF89a", false, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string theme = "{" + colours("#c0c0c0") +
                        R"(,"effects":{"preloader":"logo","preloaderLogo":"media/splash.png",)" +
                        R"("preloaderBlack":)" + (c.blackOut ? "true" : "false") + "}}";
    SplashLook k = splashLook(theme, "Ardenfall", "", "Loading");
    ASSERT_EQ(k.kind, "logo");
    Pixels p = shown(k, serve({{"media/splash.png", c.bytes}}), c.name);
    ASSERT_EQ(p.width, kWidth);
    EXPECT_EQ(hex(p.at(5, 5)), hex(grey));  // no scene
    const int bar = widestRun(p, k.mutedSurface, 2);
    if (c.width == 0) {
      EXPECT_GE(bar, 260);  // the track, less the bar's start
      continue;
    }
    EXPECT_LT(bar, 100);
    // The picture's rows down the column through its right half.
    const int x = kWidth / 2 + c.width / 4;
    int top = -1, bottom = -1;
    for (int y = 0; y < p.height; ++y)
      if (distance(p.at(x, y), c.right) <= 3) {
        if (top < 0) top = y;
        bottom = y + 1;
      }
    ASSERT_GE(top, 0);
    EXPECT_EQ(bottom - top, c.height);
    const int mid = (top + bottom) / 2;
    EXPECT_LE(distance(p.at(kWidth / 2 + c.width / 4, mid), c.right), 3);
    EXPECT_LE(distance(p.at(kWidth / 2 - c.width / 4, mid), c.left), 3);
    if (c.blackOut) continue;  // its left half is the background's colour
    // Across: from the picture's left edge to its right one.
    int left = -1, right = -1;
    for (int xx = 0; xx < p.width; ++xx)
      if (distance(p.at(xx, mid), c.right) <= 3 || distance(p.at(xx, mid), c.left) <= 3) {
        if (left < 0) left = xx;
        right = xx + 1;
      }
    EXPECT_EQ(right - left, c.width);
  }
}

// GDI reads no WOFF2 and Windows has none of the page's families: the page's own fonts come built
// in and are loaded for the process, so the splash's letters are the page's. A family neither the
// page nor the system has gets the fallback face.
TEST(SplashFonts, ThePagesFontsDrawTheSplash) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  auto faceOf = [dc](HFONT f) {
    HGDIOBJ old = SelectObject(dc, f);
    wchar_t got[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, got);
    SelectObject(dc, old);
    DeleteObject(f);
    return std::wstring(got);
  };
  auto face = [&](const std::string& family, int weight) {
    return faceOf(splashFont(dc, family, L"Tahoma", 30, weight));
  };
  // Whatever GDI maps the fallback to here.
  const std::wstring fallback = faceOf(
      CreateFontW(-30, 0, 0, 0, 400, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma"));
  ASSERT_NE(fallback, L"Cinzel");
  SplashLook k = splashLook(R"({"fonts":{"body":"PT Sans"}})", "Ardenfall", "", "Loading");
  loadPageFonts(k);
  EXPECT_EQ(face("Cinzel", 700), L"Cinzel");
  EXPECT_EQ(face("cinzel", 400), L"Cinzel");
  EXPECT_EQ(face("PT Sans", 400), L"PT Sans");
  EXPECT_EQ(face("Nowhere Sans", 400), fallback);
  DeleteDC(dc);
}

// A design's own font file, under the design's name for it: the splash asks GDI for the family
// inside the file. A WOFF2 file (no reader here) or a missing one leaves the fallback.
TEST(SplashFonts, TheDesignsFontFilesDrawTheSplash) {
  // One of the page's built-in fonts stands in for the operator's TrueType file.
  const EmbeddedFile* f = fonts::files();
  while (f->name && std::string_view(f->name) != "exo-2-latin-700-normal.ttf.zst") ++f;
  ASSERT_NE(f->name, nullptr);
  std::string ttf(static_cast<std::size_t>(ZSTD_getFrameContentSize(f->data, f->size)), '\0');
  ASSERT_FALSE(ZSTD_isError(ZSTD_decompress(ttf.data(), ttf.size(), f->data, f->size)));
  AssetHandler assets = serve({{"fonts/face.ttf", ttf}, {"fonts/face.woff2", "wOF2" + ttf}});
  HDC dc = CreateCompatibleDC(nullptr);
  struct Case {
    const char* file;
    const char* family;
  } cases[] = {{"fonts/face.ttf", "Exo 2"},
               {"fonts/face.woff2", "Operator Face"},
               {"fonts/missing.ttf", "Operator Face"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SplashLook k = splashLook(std::string(R"({"fonts":{"title":"Operator Face"},"fontFiles":[)") +
                                  R"({"name":"operator face","file":")" + c.file + "\"}]}",
                              "Ardenfall", "", "Loading");
    SplashLook drawn = loadDesignFonts(k, assets);
    EXPECT_EQ(drawn.titleFont, c.family);
    EXPECT_EQ(drawn.uiFont, "Cinzel");
    if (std::string(c.family) == "Exo 2") {
      HFONT font = splashFont(dc, drawn.titleFont, L"Tahoma", 30, 700);
      HGDIOBJ old = SelectObject(dc, font);
      wchar_t got[LF_FACESIZE] = {};
      GetTextFaceW(dc, LF_FACESIZE, got);
      SelectObject(dc, old);
      DeleteObject(font);
      EXPECT_EQ(std::wstring(got), L"Exo 2");
    }
  }
  DeleteDC(dc);
}

}  // namespace
}  // namespace qv::shell::webview2
