#pragma once

// Progress of a long release on stderr: files and bytes done of the total, one line at most
// every second, and nothing at all for a run that ends within the first second.

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::publish {

class Progress {
 public:
  Progress(std::int64_t files, std::int64_t bytes);

  void addBytes(std::int64_t n);
  void fileDone();
  // A last line, if any line was shown.
  void finish();

 private:
  void maybeShow(bool force);

  std::int64_t files_, bytes_;
  std::int64_t filesDone_ = 0, bytesDone_ = 0;
  std::chrono::steady_clock::time_point last_;
  bool shown_ = false;
};

// 1536 -> "1.5 KiB".
std::string humanBytes(std::int64_t n);

}  // namespace qv::publish
