/*
 * Builds test archives in memory with libzip and appends them to an image in the trailer layout. A
 * libzip failure prints its reason and aborts, so callers get no error to handle.
 */
#include "core/payload/testing.h"

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace qv::payload::testing {

namespace {
[[noreturn]] void die(const char* what, zip_error_t* e) {
  std::cerr << "makeZip: " << what << ": " << (e ? zip_error_strerror(e) : "") << "\n";
  std::abort();
}
}  // namespace

std::string makeZip(const std::vector<ZipEntry>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!buf) die("buffer", &err);
  // zip_close gives up the archive's reference to the buffer; this extra one keeps it alive for
  // reading the result back.
  zip_source_keep(buf);
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &err);
  if (!z) die("open", &err);
  for (const auto& e : entries) {
    // libzip refers to the entry's data without copying it, so the entries must stay unchanged
    // until zip_close has written the archive.
    zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    zip_int64_t i = s ? zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_RAW) : -1;
    if (i < 0) die("add", zip_get_error(z));
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i),
                             e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(z) != 0) die("close", zip_get_error(z));
  std::string out;
  zip_stat_t st;
  if (zip_source_stat(buf, &st) != 0 || zip_source_open(buf) != 0) die("reopen", nullptr);
  out.resize(st.size);
  if (zip_source_read(buf, out.data(), out.size()) != static_cast<zip_int64_t>(out.size()))
    die("read", nullptr);
  zip_source_close(buf);
  zip_source_free(buf);
  return out;
}

std::string withTrailer(std::string image, const std::string& zip) {
  image += zip;
  image += "QVPAYLD1";
  std::uint64_t n = zip.size();
  // Lowest byte first: a length of 300 is written as 2C 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) image += static_cast<char>(n >> (8 * i) & 0xff);
  return image;
}

}  // namespace qv::payload::testing
