// What a peer sends over HTTP: the page's Range header against the design's files (and its
// request path, which must never reach outside "public/"), and web addresses.

#include "core/http/proxy.h"
#include "core/payload/payload.h"
#include "core/payload/testing.h"
#include "launcher/assets.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

namespace {

// The lengths tell the files apart: 1000 and 3000 bytes against the secret's 16, so a full body of
// another length did not come from a public file.
constexpr std::uint64_t kStored = 1000, kPacked = 3000;
const std::string kSecret = R"({"secret": true})";

// Built on the first call and kept, so the archive is not packed again for each input.
const app::AssetHandler& handler() {
  static const app::AssetHandler h = [] {
    std::string packed;
    while (packed.size() < kPacked) packed += "body { color: red }\n";
    // A line has 20 bytes, so 150 lines make 3000 exactly; the cut counts only when kPacked is no
    // multiple of 20.
    packed.resize(kPacked);
    auto zip = payload::testing::makeZip({{"public/a.bin", std::string(kStored, 'a'), true},
                                          {"public/c.css", packed, false},
                                          {"config.json", kSecret, true}});
    auto r = payload::FromBytes(payload::testing::withTrailer("MZ", zip));
    return app::tailAssets(r ? std::optional(*r) : std::nullopt);
  }();
  return h;
}

void checkAnswer(const std::optional<app::AssetResponse>& res, std::uint64_t size) {
  if (!res) return;
  expect(res->status == 200 || res->status == 206 || res->status == 416, "an odd asset status");
  if (!res->body) return;
  std::uint64_t n = res->body->size();
  expect(n <= size, "an asset answer longer than its file");
  // Only a 200 must carry the whole file; 206 and 416 bodies are just bounded by its size.
  if (res->status == 200) expect(n == size, "a whole answer that is not the whole file");
}

}  // namespace

void http_headers(std::string_view data) {
  const std::string text(data);
  for (const char* method : {"GET", "HEAD"}) {
    checkAnswer(handler()({method, "/a.bin", text}), kStored);
    checkAnswer(handler()({method, "/c.css", text}), kPacked);
  }
  // No Range is passed here, so a body must have one of the two full lengths.
  auto res = handler()({"GET", text, std::nullopt});
  if (res && res->body)
    expect(res->body->size() == kStored || res->body->size() == kPacked,
           "a request path served a file outside public/");

  if (auto u = http::parseURL(data)) {
    expect(!u->host.empty(), "an address without a host");
    expect(u->host.find_first_of(" \t\r\n") == std::string::npos, "an address with blanks");
  }
}

}  // namespace qv::fuzz
