/*
 * Recognises an icon by its leading bytes and splits it into IconImage entries without decoding
 * pixels. readIcon checks the size limit, then hands a PNG to fromPng, which yields one image, or
 * an .ico container to fromIco, which yields one per directory entry. Both use pngSize to look
 * into PNG data. The byte readers do no bounds checks, so callers test the length first. The first
 * bad image refuses the whole file.
 */
#include "tools/qvpublish/icon.h"

#include <cstdint>

namespace qv::publish {

namespace {

constexpr std::size_t kMaxImages = 64;
constexpr std::uint32_t kMaxSide = 256;
constexpr std::uint32_t kDibHeader = 40;  // BITMAPINFOHEADER
const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Low byte first: the bytes 01 02 give 513. The casts keep bytes above 127 from turning negative.
std::uint32_t le16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}
// PNG numbers have the high byte first: 00 00 01 00 gives 256.
std::uint32_t be32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

using Out = std::expected<std::vector<IconImage>, std::string>;
Out fail(std::string why) {
  return std::unexpected(std::move(why));
}

struct PngSize {
  std::uint32_t width = 0, height = 0;
};

// The size in a PNG's header chunk, which must come first.
std::expected<PngSize, std::string> pngSize(const std::string& png) {
  // 8 bytes of signature, 8 for the chunk's length and type, and 13 of header data: 29 in all. The
  // signature itself has been matched by the callers.
  if (png.size() < 8 + 8 + 13) return std::unexpected(std::string("the PNG picture is cut short"));
  if (be32(png, 8) != 13 || png.compare(12, 4, "IHDR") != 0)
    return std::unexpected(std::string("the PNG picture has no header chunk"));
  PngSize s{be32(png, 16), be32(png, 20)};
  if (s.width == 0 || s.height == 0)
    return std::unexpected(std::string("the PNG picture has no pixels"));
  if (s.width > kMaxSide || s.height > kMaxSide)
    return std::unexpected("the picture is " + std::to_string(s.width) + "x" +
                           std::to_string(s.height) + " pixels; a Windows icon is at most 256x256");
  return s;
}

Out fromPng(const std::string& png) {
  auto size = pngSize(png);
  if (!size) return fail(size.error());
  IconImage img;
  img.width = static_cast<std::uint8_t>(size->width % kMaxSide);  // 256 is written as 0
  img.height = static_cast<std::uint8_t>(size->height % kMaxSide);
  img.data = png;
  return std::vector<IconImage>{std::move(img)};
}

Out fromIco(const std::string& ico) {
  if (ico.size() < 6) return fail("the .ico file is cut short");
  std::size_t n = le16(ico, 4);
  if (n == 0) return fail("the .ico file holds no image");
  if (n > kMaxImages)
    return fail("the .ico file holds " + std::to_string(n) + " images; at most " +
                std::to_string(kMaxImages) + " are taken");
  // A 6-byte header and 16 bytes per directory entry, so two images need at least 38 bytes. This
  // makes the entry reads in the loop stay inside the file.
  if (ico.size() < 6 + 16 * n) return fail("the .ico file is cut short");
  std::vector<IconImage> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t e = 6 + 16 * i;
    std::uint32_t size = le32(ico, e + 8), at = le32(ico, e + 12);
    std::string which = "image " + std::to_string(i + 1) + " of the .ico file";
    // Subtracting avoids a 32-bit overflow: at 100 with size 4294967280 would add up to 84 and
    // pass. Testing at first keeps the subtraction from going below zero.
    if (size == 0 || at > ico.size() || ico.size() - at < size)
      return fail(which + " is cut short");
    IconImage img;
    // Copied as the directory has it, including 0 for 256 pixels.
    img.width = static_cast<std::uint8_t>(ico[e]);
    img.height = static_cast<std::uint8_t>(ico[e + 1]);
    img.colors = static_cast<std::uint8_t>(ico[e + 2]);
    img.planes = static_cast<std::uint16_t>(le16(ico, e + 4));
    img.bitCount = static_cast<std::uint16_t>(le16(ico, e + 6));
    img.data = ico.substr(at, size);
    // A PNG is only checked here; the sizes stored for it remain those of the directory entry.
    if (img.data.starts_with(kPngSignature)) {
      if (auto s = pngSize(img.data); !s) return fail(which + ": " + s.error());
    } else if (img.data.size() < kDibHeader || le32(img.data, 0) != kDibHeader) {
      return fail(which + " is neither a PNG nor a bitmap");
    }
    out.push_back(std::move(img));
  }
  return out;
}

}  // namespace

std::expected<std::vector<IconImage>, std::string> readIcon(const std::string& bytes) {
  if (bytes.size() > kIconFileLimit)
    return fail("the icon file is larger than " + std::to_string(kIconFileLimit / (1024 * 1024)) +
                " MiB");
  if (bytes.starts_with(kPngSignature)) return fromPng(bytes);
  // ICONDIR: reserved 0, type 1 (an icon; 2 would be a cursor).
  if (bytes.size() >= 4 && le16(bytes, 0) == 0 && le16(bytes, 2) == 1) return fromIco(bytes);
  return fail("not an icon: give an .ico file or a PNG picture");
}

}  // namespace qv::publish
