#include "core/updater/errors.h"

#include <optional>

#include "core/base/paths.h"
#include "platform/oserror.h"
#include "platform/programs.h"

namespace qv::updater {

namespace {

// Wrappers that carry a value beside the wrapped error keep it as an extra, unprinted argument
// tagged by name: {err, tag, value}.
constexpr std::string_view kRetryTag = "retryAfter";
constexpr std::string_view kOsTag = "oserr";
// The file of a failed local operation, as text: {text, kOsTag, n, kFileTag, path}.
constexpr std::string_view kFileTag = "file";

// The first error of the chain (err included) for which pred holds; none when none does.
template <class F>
Error find(const Error& err, F&& pred, int depth = 0) {
  if (!err || depth > 64) return {};
  if (pred(err)) return err;
  for (const auto& c : err.unwrap())
    if (Error e = find(c, pred, depth + 1)) return e;
  return {};
}

// The integer after a tag in an error's own arguments.
std::optional<std::int64_t> tagged(const Error& e, std::string_view tag) {
  const auto& a = e.args();
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    auto s = std::get_if<std::string>(&a[i].v);
    auto n = std::get_if<std::int64_t>(&a[i + 1].v);
    if (s && n && *s == tag && !e.isKeyed()) return *n;
  }
  return std::nullopt;
}

}  // namespace

#define QV_FIXED(name, key)                   \
  const Error& name() {                       \
    static const Error e = Error::keyed(key); \
    return e;                                 \
  }
QV_FIXED(ErrNotFound, "err.not_found")
QV_FIXED(ErrTimeout, "err.timeout")
QV_FIXED(ErrCfChallenge, "err.cf_challenge")
QV_FIXED(ErrNoPatch, "err.no_patch")
QV_FIXED(ErrBadData, "err.bad_data")
QV_FIXED(ErrBusy, "err.busy")
QV_FIXED(ErrAntivirus, "err.antivirus")
QV_FIXED(ErrAccessDenied, "err.access_denied")
QV_FIXED(ErrMassDelete, "err.mass_delete")
#undef QV_FIXED

Error network(Error err, std::chrono::nanoseconds retryAfter) {
  return Error::msg("%w", {std::move(err), std::string(kRetryTag),
                           static_cast<std::int64_t>(retryAfter.count())})
      .withKind(Kind::Network);
}

std::chrono::nanoseconds retryAfterOf(const Error& err) {
  Error e = find(err, [](const Error& x) {
    return (x.kinds() & static_cast<unsigned>(Kind::Network)) && tagged(x, kRetryTag);
  });
  return e ? std::chrono::nanoseconds(*tagged(e, kRetryTag)) : std::chrono::nanoseconds{};
}

Error diskErr(Error err) {
  if (hasKind(err, Kind::Disk)) return err;
  return Error::keyed("err.disk_write", {"err", std::move(err)}).withKind(Kind::Disk);
}

Error kindErr(Error err, Kind kind) {
  return Error::msg("%w", {std::move(err)}).withKind(kind);
}

Error labelled(std::string_view label, Error err) {
  return Error::msg("%s: %w", {std::string(label), std::move(err)});
}

Error fileErr(std::string_view op, const std::filesystem::path& path, std::error_code ec) {
  std::string text = std::string(op) + " " + pathUtf8(path) + ": " + ec.message();
  return Error::msg("%s", {std::move(text), std::string(kOsTag),
                           static_cast<std::int64_t>(platform::windowsErrorNumber(ec)),
                           std::string(kFileTag), pathUtf8(path)});
}

int errNumber(const Error& err) {
  Error e = find(err, [](const Error& x) { return tagged(x, kOsTag).has_value(); });
  return e ? static_cast<int>(*tagged(e, kOsTag)) : 0;
}

bool isLocked(const Error& err) {
  int n = errNumber(err);
  return n == 32 || n == 33;
}

bool isAntivirus(const Error& err) {
  int n = errNumber(err);
  return n == 225 || n == 226;
}

bool isAccessDenied(const Error& err) {
  return errNumber(err) == 5;
}

namespace {

// The file named by the chain's failed local operation; empty when none.
std::string failedFile(const Error& err) {
  Error e = find(err, [](const Error& x) { return tagged(x, kOsTag).has_value(); });
  if (!e) return {};
  const auto& a = e.args();
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    auto tag = std::get_if<std::string>(&a[i].v);
    auto file = std::get_if<std::string>(&a[i + 1].v);
    if (tag && file && *tag == kFileTag) return *file;
  }
  return {};
}

}  // namespace

Error classifyLocal(Error err) {
  if (!err) return {};
  if (isAntivirus(err)) return ErrAntivirus();
  // Held by another program (the game, an antivirus, an indexer) past the waits: named, so the
  // player knows what to close. Wine reports a held file's replacement as access denied.
  std::string file = failedFile(err);
  if (isLocked(err) || (isAccessDenied(err) && !file.empty() && platform::fileLocked(toPath(file))))
    return Error::keyed("err.file_held", {"file", file, "busy", ErrBusy(), "cause", err});
  if (isAccessDenied(err)) return Error::msg("%w (%v)", {ErrAccessDenied(), err});
  return diskErr(std::move(err));
}

}  // namespace qv::updater
