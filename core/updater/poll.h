#pragma once

// What lets caches and CDNs in front of a mirror carry the launchers' polls: a cache breaker
// that names the poll interval rather than the moment, a schedule with one poll in each
// interval, and the validators (ETag, Last-Modified) that let a mirror answer an unchanged
// pointer with 304.
//
// Every function here may be called from any thread; a Validators object is shared by the
// updaters of one launcher and guards itself.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv::updater {

// The "t" query value of a pointer request. With no interval (an update run): the time in Unix
// nanoseconds, an address no cache has seen. With one (a poll): the start of the interval the
// time falls in, in Unix seconds, so every launcher polling within that interval asks for the
// same address and a cache answers all but the first.
std::string cacheBreaker(std::chrono::system_clock::time_point now,
                         std::chrono::seconds interval = {});

// How long to wait for the next poll: until a random moment (u in [0, 1)) of the next window of
// length every, windows counted from the Unix epoch. So each window holds one poll, and a
// release published at any moment is seen by the first poll of the first window that starts
// after it: within two windows. The random moment spreads the launchers over the window.
std::chrono::milliseconds nextPoll(std::chrono::system_clock::time_point now,
                                   std::chrono::milliseconds every, double u);

// A pointer document the launcher verified, with the validators its mirror sent along.
struct Validated {
  std::string etag;          // "" when the mirror sent none
  std::string lastModified;  // "" when none, or too close to the answer's Date to be trusted
  std::string raw;           // the document as received; its signature was checked
};

// The validators of the pointer addresses one launcher has fetched, keyed by the address without
// its query (the mirror and "manifest.json" or "manifest.json.prev"): a 304 from one mirror
// never stands for a document of another.
class Validators {
 public:
  std::shared_ptr<const Validated> get(const std::string& address) const;
  void put(const std::string& address, Validated v);
  void drop(const std::string& address);

 private:
  mutable std::mutex mu_;  // guards byAddress_
  std::map<std::string, std::shared_ptr<const Validated>> byAddress_;
};

// An HTTP date in the form servers send (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") as Unix
// seconds; nothing for any other text.
std::optional<std::int64_t> parseHTTPDate(std::string_view text);

// Whether an answer's Last-Modified may serve as a validator: only when its Date is at least one
// second later. A file replaced twice within one second keeps its Last-Modified (and nginx's
// ETag, made from the same time and the size), so a validator taken in that second could hide
// the second document for good.
bool settledLastModified(std::string_view lastModified, std::string_view date);

}  // namespace qv::updater
