/*
 * Writes throttled progress lines to stderr. Byte and file counts both feed one gate, which prints
 * once a second has passed since the last line or since construction. Finishing passes the gate by
 * force.
 */
#include "tools/qvpublish/progress.h"

#include <cstdio>
#include <iostream>

namespace qv::publish {

namespace {
constexpr auto kEvery = std::chrono::seconds(1);
}

Progress::Progress(std::int64_t files, std::int64_t bytes)
    : files_(files), bytes_(bytes), last_(std::chrono::steady_clock::now()) {}

void Progress::addBytes(std::int64_t n) {
  bytesDone_ += n;
  maybeShow(false);
}

void Progress::fileDone() {
  ++filesDone_;
  maybeShow(false);
}

void Progress::finish() {
  // Forcing skips the one-second wait, so the final totals appear even right after another line.
  if (shown_) maybeShow(true);
}

void Progress::maybeShow(bool force) {
  auto now = std::chrono::steady_clock::now();
  if (!force && now - last_ < kEvery) return;
  last_ = now;
  shown_ = true;
  std::cerr << "qvpublish: " << filesDone_ << "/" << files_ << " files, " << humanBytes(bytesDone_)
            << " of " << humanBytes(bytes_) << "\n";
}

std::string humanBytes(std::int64_t n) {
  static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " bytes";
  double v = static_cast<double>(n);
  int u = 0;
  // Stops at TiB, so larger sizes just grow: 2048 TiB prints as "2048.0 TiB".
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

}  // namespace qv::publish
