#pragma once

// Test helpers: zip archives made with libzip in memory, and the trailer placement.

#include <string>
#include <vector>

namespace qv::payload::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool stored = false;  // else deflated
};

std::string makeZip(const std::vector<ZipEntry>& entries);

// image + zip + "QVPAYLD1" + the zip's length (64-bit little-endian).
std::string withTrailer(std::string image, const std::string& zip);

}  // namespace qv::payload::testing
