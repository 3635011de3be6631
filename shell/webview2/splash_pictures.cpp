/*
 * Decodes the splash's pictures to premultiplied 32-bit pixels, scales them with fixed-point
 * weights and composes them onto a window buffer. A decoded picture passes through resized,
 * directly or by way of fitted, and an empty Picture stands for failure along the way, so one that
 * could not be decoded is simply not drawn. The background takes two steps: scene prepares a small
 * opaque copy already mixed with the background colour, and layScene enlarges it onto the buffer.
 * layScene overwrites the pixels it reaches, so whatever blend is to lay over the scene must come
 * after it.
 */
#include "shell/webview2/splash_pictures.h"

#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/scheme.h"
#include "shell/webview2/com.h"

namespace qv::shell::webview2 {

namespace art {
const EmbeddedFile* files();  // scene.png and emblem.png (qv_embed in CMakeLists.txt)
}

namespace {

std::string_view artFile(std::string_view name) {
  // The table ends at the entry whose name is null. An unknown name gives an empty view, which
  // decodePicture answers with an empty Picture.
  for (const EmbeddedFile* f = art::files(); f->name; ++f)
    if (f->name == name) return f->bytes();
  return {};
}

// Larger pictures are no splash's; the limit keeps a small file from taking gigabytes decoded.
constexpr std::uint64_t kMostPixels = 1u << 24;

// Weights in fixed point: the weights of one pixel add up to kOne.
constexpr int kShift = 12, kOne = 1 << kShift;

// For each of dst pixels in a line, the source pixels it is made of and their weights: the span
// it covers when smaller, the two nearest centres when larger. Flat, for the inner loops.
struct Taps {
  std::vector<int> first, count, at;  // per destination pixel
  std::vector<int> weight;  // count[i] weights for the pixels from first[i] on, from at[i] on
};

// Both sizes must be above zero. Shrinking 3 pixels to 2 has a ratio of 1.5: the first result
// covers 0 to 1.5, so it takes source 0 with weight 2731 and source 1 with 1365.
Taps taps(int src, int dst) {
  Taps t;
  t.first.resize(static_cast<std::size_t>(dst));
  t.count.resize(static_cast<std::size_t>(dst));
  t.at.resize(static_cast<std::size_t>(dst));
  const double ratio = double(src) / dst;
  std::vector<std::pair<int, double>> ws;
  for (int i = 0; i < dst; ++i) {
    ws.clear();
    if (dst < src) {
      double a = i * ratio, b = (i + 1) * ratio;
      for (int j = static_cast<int>(a); j < b && j < src; ++j) {
        double w = std::min(b, j + 1.0) - std::max(a, double(j));
        if (w > 0) ws.emplace_back(j, w / ratio);
      }
    } else {
      // Pixel centres lie at halves, hence the two 0.5 terms. Enlarging 2 to 4, result 1 falls at
      // 0.25 and takes 3072 of source 0 and 1024 of source 1. Result 0 would fall at -0.25 and is
      // clamped to the edge pixel.
      double c = std::clamp((i + 0.5) * ratio - 0.5, 0.0, src - 1.0);
      int j = static_cast<int>(c);
      ws.emplace_back(j, 1 - (c - j));
      if (j + 1 < src) ws.emplace_back(j + 1, c - j);
    }
    t.first[static_cast<std::size_t>(i)] = ws.front().first;
    t.count[static_cast<std::size_t>(i)] = static_cast<int>(ws.size());
    t.at[static_cast<std::size_t>(i)] = static_cast<int>(t.weight.size());
    // Rounded as running sums, so that none is below zero and they add up to kOne exactly.
    double sum = 0;
    int done = 0;
    for (std::size_t k = 0; k < ws.size(); ++k) {
      sum += ws[k].second;
      // Three equal shares become 1365, 1366 and 1365; rounded one by one they would add up to
      // 4095 and darken the picture slightly. The last sum is set to kOne outright, so errors in
      // the doubles cannot reach the total.
      int upTo = k + 1 == ws.size() ? kOne : static_cast<int>(std::lround(sum * kOne));
      t.weight.push_back(std::max(0, upTo - done));
      done = std::max(done, upTo);
    }
  }
  return t;
}

// The difference is taken as int and may be negative. With t from 0 to 1 the result stays between
// a and b, so the cast loses nothing.
std::uint8_t mixChannel(std::uint8_t a, std::uint8_t b, double t) {
  return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

}  // namespace

Picture decodePicture(std::string_view bytes) {
  // The stream below takes its length as a DWORD, so a longer view would be cut by the cast.
  if (bytes.empty() || bytes.size() > 0xffffffffu) return {};
  // A failure is not fatal: on a thread already initialized in another mode, COM is usable all the
  // same. Only a successful call, S_FALSE included, is paired with CoUninitialize at the end.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Picture out;
  {
    // The inner block ends the lives of these pointers before CoUninitialize; releasing them after
    // it could call into a COM that is already gone.
    ComPtr<IWICImagingFactory> wic;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    UINT w = 0, h = 0;
    // Each step needs the object the one before it made, and the first failure leaves out empty.
    // The stream reads the caller's bytes in place, so they must stay valid until CopyPixels is
    // done. The size is checked before any pixels are allocated: kMostPixels is 4096 x 4096, or 64
    // MiB at four bytes each.
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory, reinterpret_cast<void**>(wic.put()))) &&
        SUCCEEDED(wic->CreateStream(stream.put())) &&
        SUCCEEDED(
            stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                         static_cast<DWORD>(bytes.size()))) &&
        SUCCEEDED(wic->CreateDecoderFromStream(stream.get(), nullptr,
                                               WICDecodeMetadataCacheOnDemand, decoder.put())) &&
        SUCCEEDED(decoder->GetFrame(0, frame.put())) &&
        SUCCEEDED(wic->CreateFormatConverter(converter.put())) &&
        SUCCEEDED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                        WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&w, &h)) && w > 0 && h > 0 &&
        std::uint64_t(w) * h <= kMostPixels) {
      std::vector<std::uint32_t> px(std::size_t(w) * h);
      if (SUCCEEDED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(px.size() * 4),
                                          reinterpret_cast<BYTE*>(px.data()))))
        out = {static_cast<int>(w), static_cast<int>(h), std::move(px)};
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return out;
}

// Missing bytes and bytes that do not decode both end as an empty Picture, so callers have one
// case to check.
Picture assetPicture(const AssetHandler& assets, const std::string& path) {
  std::optional<std::string> bytes = assetBytes(assets, path, 8u << 20);
  return bytes ? decodePicture(*bytes) : Picture{};
}

Picture resized(const Picture& p, int width, int height) {
  if (!p || width <= 0 || height <= 0) return {};
  if (width == p.width && height == p.height) return p;
  // Across into rows of four channels at 256 times their value, then down: sums that fit 32 bits
  // (255 * 256 * kOne), which the compiler can do several at a time.
  const Taps across = taps(p.width, width), down = taps(p.height, height);
  std::vector<std::uint32_t> rows(std::size_t(width) * p.height * 4);
  for (int y = 0; y < p.height; ++y) {
    const std::uint32_t* src = &p.pixels[std::size_t(y) * p.width];
    std::uint32_t* o = &rows[std::size_t(y) * width * 4];
    // The weights lie in the order of the destination pixels, so one pointer runs through them
    // without the at index. It starts again for each row.
    const int* w = across.weight.data();
    for (int x = 0; x < width; ++x, o += 4) {
      std::uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
      const std::uint32_t* s = src + across.first[static_cast<std::size_t>(x)];
      for (int n = across.count[static_cast<std::size_t>(x)]; n > 0; --n, ++s, ++w) {
        std::uint32_t v = *s, k = static_cast<std::uint32_t>(*w);
        c0 += (v & 255) * k;
        c1 += (v >> 8 & 255) * k;
        c2 += (v >> 16 & 255) * k;
        c3 += (v >> 24) * k;
      }
      // A full sum is 255 * 4096; dropping 4 bits leaves 65280, which is 255 * 256. The 8 extra
      // bits keep the first pass from rounding to whole levels before the second.
      constexpr int drop = kShift - 8;
      o[0] = c0 >> drop, o[1] = c1 >> drop, o[2] = c2 >> drop, o[3] = c3 >> drop;
    }
  }
  Picture out{width, height, std::vector<std::uint32_t>(std::size_t(width) * height)};
  std::vector<std::uint32_t> acc(std::size_t(width) * 4);
  const int* w = down.weight.data();
  // Half of the 20 bits shifted out below, so that the result rounds to nearest.
  constexpr std::uint32_t half = 1u << (kShift + 7);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    int j = down.first[static_cast<std::size_t>(y)];
    for (int n = down.count[static_cast<std::size_t>(y)]; n > 0; --n, ++j, ++w) {
      const std::uint32_t* r = &rows[std::size_t(j) * width * 4];
      const std::uint32_t k = static_cast<std::uint32_t>(*w);
      std::uint32_t* a = acc.data();
      for (std::size_t i = 0, n = acc.size(); i < n; ++i) a[i] += r[i] * k;
    }
    std::uint32_t* o = &out.pixels[std::size_t(y) * width];
    for (int x = 0; x < width; ++x) {
      const std::uint32_t* c = &acc[std::size_t(x) * 4];
      auto v = [c](int i) { return std::min((c[i] + half) >> (kShift + 8), 255u); };
      // Premultiplied: no channel above the alpha.
      std::uint32_t a = v(3);
      o[x] = a << 24 | std::min(v(2), a) << 16 | std::min(v(1), a) << 8 | std::min(v(0), a);
    }
  }
  return out;
}

// A 200 x 100 picture in a 100 x 100 box becomes 100 x 50, or stays 200 x 100 with cover, reaching
// past the box. The limit most applies only without cover. Each side is kept to at least 1, as
// resized would return nothing for a thin picture whose side rounds to 0.
Picture fitted(const Picture& p, int w, int h, double most, bool cover) {
  if (!p || w <= 0 || h <= 0) return {};
  double sx = double(w) / p.width, sy = double(h) / p.height;
  double s = cover ? std::max(sx, sy) : std::min({sx, sy, most});
  return resized(p, std::max(1, static_cast<int>(std::lround(p.width * s))),
                 std::max(1, static_cast<int>(std::lround(p.height * s))));
}

Picture emblem(const SplashLook& look, int size) {
  // The picture holds the gradient's position in its red channel (the stops #000000 at 0,
  // #800000 at 0.5 and #ff0000 at 1) and the shape's coverage in its alpha.
  Picture p = resized(decodePicture(artFile("emblem.png")), size, size);
  for (std::uint32_t& px : p.pixels) {
    std::uint32_t a = px >> 24;
    // A pixel without coverage has no gradient position, and the division below needs an alpha
    // above zero.
    if (a == 0) {
      px = 0;
      continue;
    }
    // Red is premultiplied, so the alpha is divided out first: 64 at alpha 128 is position 127.5,
    // just before the middle colour. The halves are 128 and 127 steps long, so 255 lands exactly
    // on titleBottom.
    double red = std::min(255.0, ((px >> 16) & 255) * 255.0 / a);
    Rgb c = red <= 128 ? Rgb{mixChannel(look.titleTop.r, look.titleMid.r, red / 128),
                             mixChannel(look.titleTop.g, look.titleMid.g, red / 128),
                             mixChannel(look.titleTop.b, look.titleMid.b, red / 128)}
                       : Rgb{mixChannel(look.titleMid.r, look.titleBottom.r, (red - 128) / 127),
                             mixChannel(look.titleMid.g, look.titleBottom.g, (red - 128) / 127),
                             mixChannel(look.titleMid.b, look.titleBottom.b, (red - 128) / 127)};
    auto pre = [a](std::uint8_t v) { return (v * a + 127) / 255; };
    px = a << 24 | pre(c.r) << 16 | pre(c.g) << 8 | pre(c.b);
  }
  return p;
}

// The copy covers a quarter of the window made 5 % larger: for 1000 x 600 it fills at least 263 x
// 158. The 1 passed for most has no effect, since cover is set.
Picture scene(int w, int h, Rgb background) {
  Picture q = fitted(decodePicture(artFile("scene.png")), static_cast<int>(w * 1.05 / 4) + 1,
                     static_cast<int>(h * 1.05 / 4) + 1, 1, true);
  if (!q) return q;
  // At 28 % over the background already: enlarging is linear, so this is the same as laying
  // the enlarged scene on it, and far less to do for every pixel of the window.
  const std::uint32_t bg = 0xff000000u | std::uint32_t(background.r) << 16 |
                           std::uint32_t(background.g) << 8 | background.b;
  std::vector<std::uint32_t> under(q.pixels.size(), bg);
  Picture one{q.width, q.height, std::move(under)};
  blend(one.pixels.data(), q.width, q.height, q, 0, 0, 0.28);
  return one;
}

void layScene(std::uint32_t* buffer, int w, int h, const Picture& quarter) {
  if (!quarter) return;
  // Worked out from the copy's real size, because fitted keeps the picture's proportions and one
  // side may be longer than asked for.
  const double f = std::max(w * 1.05 / quarter.width, h * 1.05 / quarter.height);
  const int width = static_cast<int>(std::lround(quarter.width * f)),
            height = static_cast<int>(std::lround(quarter.height * f));
  // Usually negative, since the enlarged copy is larger than the window; this centres it and cuts
  // the overhang on both sides.
  const int x = static_cast<int>(std::floor((w - width) / 2.0)),
            y = static_cast<int>(std::floor((h - height) / 2.0));
  // A row at a time straight onto the buffer: down into one line of the copy's width, at 256
  // times its value, then across into the window's pixels.
  const Taps across = taps(quarter.width, width), down = taps(quarter.height, height);
  // Three channels are enough: scene leaves the copy opaque, and the alpha is written as 255
  // below.
  std::vector<std::uint32_t> line(std::size_t(quarter.width) * 3);
  constexpr std::uint32_t half = 1u << (kShift + 7);
  // Columns of the enlarged copy, not of the window: those left of the window or past its right
  // edge are skipped.
  const int from = std::max(0, -x), to = std::min(width, w - x);
  for (int row = std::max(0, -y); row < height && y + row < h; ++row) {
    std::fill(line.begin(), line.end(), 0);
    const auto r = static_cast<std::size_t>(row);
    for (int n = 0; n < down.count[r]; ++n) {
      const std::uint32_t* src = &quarter.pixels[std::size_t(down.first[r] + n) * quarter.width];
      // Looked up through at, as the rows above the window are skipped and a running pointer would
      // start at the wrong weights.
      const std::uint32_t wt = static_cast<std::uint32_t>(down.weight[std::size_t(down.at[r] + n)]);
      std::uint32_t* l = line.data();
      for (int i = 0; i < quarter.width; ++i, l += 3) {
        const std::uint32_t v = src[i];
        l[0] += ((v & 255) * wt) >> (kShift - 8);
        l[1] += ((v >> 8 & 255) * wt) >> (kShift - 8);
        l[2] += ((v >> 16 & 255) * wt) >> (kShift - 8);
      }
    }
    std::uint32_t* dst = &buffer[std::size_t(y + row) * w + x];
    for (int col = from; col < to; ++col) {
      const auto i = static_cast<std::size_t>(col);
      const std::uint32_t* l = &line[std::size_t(across.first[i]) * 3];
      const int* wt = &across.weight[static_cast<std::size_t>(across.at[i])];
      std::uint32_t b = 0, g = 0, rr = 0;
      for (int n = 0; n < across.count[i]; ++n, l += 3) {
        const auto k = static_cast<std::uint32_t>(wt[n]);
        b += l[0] * k, g += l[1] * k, rr += l[2] * k;
      }
      auto v = [](std::uint32_t c) { return std::min((c + half) >> (kShift + 8), 255u); };
      dst[col] = 0xff000000u | v(rr) << 16 | v(g) << 8 | v(b);
    }
  }
}

// Lays p at x, y, which may be negative or reach past the buffer; only the overlap is touched.
// Both p and its faded copy are premultiplied, and the buffer is taken as opaque and left so.
void blend(std::uint32_t* buffer, int w, int h, const Picture& p, int x, int y, double alpha,
           bool screen) {
  // v / 255, rounded, for v up to 255 * 255.
  auto div255 = [](std::uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; };
  // The opacity as 0 to 255: the scene's 0.28 becomes 71.
  const std::uint32_t k =
      static_cast<std::uint32_t>(std::lround(std::clamp(alpha, 0.0, 1.0) * 255));
  for (int row = std::max(0, -y); row < p.height && y + row < h; ++row) {
    const std::uint32_t* src = &p.pixels[std::size_t(row) * p.width];
    std::uint32_t* dst = &buffer[std::size_t(y + row) * w];
    for (int col = std::max(0, -x); col < p.width && x + col < w; ++col) {
      const std::uint32_t s = src[col], d = dst[x + col];
      const std::uint32_t sa = div255((s >> 24) * k);
      std::uint32_t out = 0xff000000u;
      for (int c = 0; c < 24; c += 8) {
        std::uint32_t sc = div255((s >> c & 255) * k), dc = d >> c & 255;
        // Normally the picture covers what its alpha leaves: white at k 71 over white is 71 + 184
        // = 255. Screen only ever lightens: 128 on 128 gives 256 - 64 = 192.
        std::uint32_t v = screen ? sc + dc - div255(sc * dc) : sc + div255(dc * (255 - sa));
        // Capped so that a sum rounded past 255 cannot carry into the next channel.
        out |= std::min(v, 255u) << c;
      }
      dst[x + col] = out;
    }
  }
}

}  // namespace qv::shell::webview2
