/*
 * Keeps what the target bodies share: a table built from the target list, one process-wide failure
 * handler that aborts until replaced, and a scratch folder made on first use.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

namespace {

void abortOn(std::string_view what) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

FailureHandler handler = abortOn;

}  // namespace

const std::vector<Named>& targets() {
  static const std::vector<Named> all = {
#define QV_FUZZ(n) {#n, n},
#include "testing/fuzz/targets.inc"
#undef QV_FUZZ
  };
  return all;
}

void fail(std::string_view what) {
  handler(what);
}

void setFailureHandler(FailureHandler h) {
  // Null brings back the aborting default, so fail() can call the handler unchecked.
  handler = h ? h : abortOn;
}

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
    std::random_device rd;
    fs::path d;
    // A name already taken returns false with ec clear, so another number is drawn; an error ends
    // the loop.
    do d = base / ("qv-fuzz-" + std::to_string(rd()));
    while (!fs::create_directory(d, ec) && !ec);
    // The atexit callback cannot capture, and a static built before registration outlives its
    // call.
    static const fs::path removeAtExit = d;
    std::atexit([] {
      std::error_code e;
      fs::remove_all(removeAtExit, e);
    });
    return d;
  }();
  return dir;
}

std::filesystem::path put(const std::string& rel, std::string_view data) {
  std::filesystem::path p = scratch() / rel;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  // The temporary stream closes here, so the data is flushed before the path is returned.
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
  return p;
}

}  // namespace qv::fuzz
