/*
 * Wraps zlib's streaming deflate and inflate so that content passes through in pieces. GzipSink
 * pushes: write compresses what it is given into the output stream, and finish must come last to
 * flush the rest and the trailer. GunzipReader pulls: read inflates into the caller's buffer and
 * calls refill when its input runs dry. Size and hash on either side cover the whole stream only
 * once its end has been reached.
 */
#include "tools/qvpublish/gzip.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace qv::publish {

namespace {
constexpr std::size_t kGzipInput = 64 * 1024;  // compressed bytes read at a time
}

GzipSink::GzipSink(std::ostream& out) : out_(out) {
  head_.os = 255;  // "unknown": the same bytes whatever system compressed them
  // Level 9: a release is compressed once and downloaded many times.
  ok_ = deflateInit2(&z_, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  // Has to follow deflateInit2 and precede the first deflate call, which writes the header out of
  // head_.
  if (ok_) ok_ = deflateSetHeader(&z_, &head_) == Z_OK;
}

GzipSink::~GzipSink() {
  deflateEnd(&z_);
}

Error GzipSink::write(std::string_view data) {
  return run(data, Z_NO_FLUSH);
}

Error GzipSink::finish() {
  return run({}, Z_FINISH);
}

Error GzipSink::run(std::string_view data, int flush) {
  if (!ok_) return Error::text("gzip: cannot start the compressor");
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z_.avail_in = static_cast<uInt>(data.size());
  char buf[64 * 1024];
  for (;;) {
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = sizeof buf;
    int rc = deflate(&z_, flush);
    // Z_BUF_ERROR is let through: it only says that this call could make no progress, as can
    // happen for an empty write.
    if (rc == Z_STREAM_ERROR) return Error::text("gzip: compressor failed");
    std::size_t n = sizeof buf - z_.avail_out;
    if (n > 0) {
      out_.write(buf, static_cast<std::streamsize>(n));
      if (!out_) return Error::text("gzip: cannot write the compressed data").withKind(Kind::Disk);
      sha_.update(buf, n);
      size_ += static_cast<std::int64_t>(n);
    }
    // Without finishing, output space left over means all input was taken.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) break;
  }
  return {};
}

GunzipReader::GunzipReader(std::istream& in) : in_(in), inbuf_(kGzipInput) {
  // 15 is the largest window, and adding 16 accepts gzip framing only.
  ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
}

GunzipReader::~GunzipReader() {
  inflateEnd(&z_);
}

Result<std::size_t> GunzipReader::read(std::span<char> buf) {
  if (!ok_) return fail(Error::text("gzip: cannot start the decompressor"));
  if (done_ || buf.empty()) return 0;
  z_.next_out = reinterpret_cast<Bytef*>(buf.data());
  // Keeps the count within zlib's uInt; a larger buffer is filled in part and the caller reads
  // again.
  z_.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), 1u << 30));
  const uInt want = z_.avail_out;
  while (z_.avail_out > 0) {
    if (z_.avail_in == 0) {
      if (Error e = refill()) return fail(e);
      if (z_.avail_in == 0) return fail(Error::text("the gzip data ends too early"));
    }
    int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      done_ = true;
      // One member and nothing after it, as the publisher writes them.
      if (z_.avail_in == 0)
        if (Error e = refill()) return fail(e);
      // The extra refill matters when the stream ends exactly at a buffer edge: after a 65536-byte
      // stream, only a second read can show whether more follows.
      if (z_.avail_in > 0) return fail(Error::text("data after the end of the gzip stream"));
      break;
    }
    if (rc != Z_OK)
      return fail(Error::text(std::string("broken gzip data") + (z_.msg ? ": " : "") +
                              (z_.msg ? z_.msg : "")));
  }
  return static_cast<std::size_t>(want - z_.avail_out);
}

Error GunzipReader::refill() {
  in_.read(inbuf_.data(), static_cast<std::streamsize>(inbuf_.size()));
  // A short last read sets the eof and fail bits, which is normal here; gcount tells how much
  // arrived, possibly 0.
  if (in_.bad()) return Error::text("read error");
  auto n = static_cast<std::size_t>(in_.gcount());
  sha_.update(inbuf_.data(), n);
  csize_ += static_cast<std::int64_t>(n);
  z_.next_in = reinterpret_cast<Bytef*>(inbuf_.data());
  z_.avail_in = static_cast<uInt>(n);
  return {};
}

}  // namespace qv::publish
