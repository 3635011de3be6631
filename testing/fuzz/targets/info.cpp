// The operator's news and status documents: the first JSON value found as the answer arrives,
// read into the records that the page receives, which must reach it as JSON again.

#include <vector>

#include "core/json/bind.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "launcher/info.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

namespace {

template <class T>
void readAs(const json::Value& v) {
  T out{};
  json::Binder b = json::bind(v, out);
  if (b.failed()) return;
  std::string w = json::write(out);
  expect(json::parse(w).has_value(), "a record for the page is not JSON");
}

}  // namespace

void info(std::string_view data) {
  json::FirstValueEnd scan;
  std::string_view body = data;
  if (auto end = scan.feed(data)) body = data.substr(0, *end);
  auto v = json::parseFirst(body);
  if (!v) {
    (void)v.error().toError().message();
    return;
  }
  readAs<std::vector<app::NewsItem>>(*v);
  readAs<app::ServerStatus>(*v);
  (void)app::shortRate(data);
}

}  // namespace qv::fuzz
