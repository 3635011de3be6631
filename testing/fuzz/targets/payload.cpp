// The payload inside a launcher executable: the placement (PE resource or trailer), the zip
// archive and its members, from memory and from a file, as the launcher opens its own
// executable.

#include "core/payload/payload.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

namespace {

void readAll(const payload::Reader& r) {
  constexpr std::int64_t kLimit = 1 << 20;
  for (const auto& m : r.members()) {
    auto whole = r.ReadFile(m.name, kLimit);
    if (whole) expect(whole->size() == m.size, "a member read whole differs from its size");
    if (auto s = r.Seeker(m.name)) {
      char buf[64];
      auto n = s->stream->readAt(buf, sizeof buf, s->size > 10 ? s->size - 10 : 0);
      if (n) expect(*n <= 10 || s->size <= 10, "a read past a member's end");
      s->stream->seek(-1, payload::Whence::End);
    }
    if (auto o = r.Open(m.name)) {
      char buf[4096];
      std::uint64_t total = 0;
      for (;;) {
        auto n = o->stream->read(buf, sizeof buf);
        if (!n || *n == 0) break;
        total += *n;
        if (total > static_cast<std::uint64_t>(kLimit)) break;
      }
    }
  }
  r.ReadFile("config.json", 0);
  r.ReadFile("../config.json", 0);
}

}  // namespace

void payload(std::string_view data) {
  if (auto loc = payload::LocateBytes(data))
    expect(loc->offset <= data.size() && loc->length <= data.size() - loc->offset,
           "the payload's placement lies outside the file");
  if (auto r = payload::FromBytes(std::string(data))) readAll(*r);
  auto path = put("payload.exe", data);
  if (auto r = payload::OpenFile(path)) {
    readAll(*r);
    r->Close();
  }
}

}  // namespace qv::fuzz
