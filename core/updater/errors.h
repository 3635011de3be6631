#pragma once

// The engine's error vocabulary. Kinds (network, disk, offline) are markers found anywhere in an
// error's cause chain; the fixed keyed errors below are tested by identity through the chain
// (is(err, ErrBusy())), never by text.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/base/error.h"

namespace qv::updater {

// Fixed keyed errors without arguments.
const Error& ErrNotFound();      // "err.not_found": a mirror answered 404
const Error& ErrTimeout();       // "err.timeout": no bytes for IdleTimeout
const Error& ErrCfChallenge();   // "err.cf_challenge": an anti-bot page instead of data
const Error& ErrNoPatch();       // "err.no_patch"
const Error& ErrBadData();       // "err.bad_data": bytes that do not match the release
const Error& ErrBusy();          // "err.busy": a file locked by another process
const Error& ErrAntivirus();     // "err.antivirus": a file blocked or removed by an antivirus
const Error& ErrAccessDenied();  // "err.access_denied"
const Error& ErrMassDelete();    // "err.mass_delete"

// Of the wrapped error's kinds and of the network kind; its text is the wrapped error's.
// retryAfter is what a mirror asked to wait (0: nothing asked).
Error network(Error err, std::chrono::nanoseconds retryAfter = {});
// The retryAfter of the first network wrapper in the chain; 0 when none.
std::chrono::nanoseconds retryAfterOf(const Error& err);
// err itself when it is of the disk kind already, else "err.disk_write" {err} of the disk kind.
Error diskErr(Error err);
// err's text, err's kinds and kind.
Error kindErr(Error err, Kind kind);
// "label: text of err", keeping err's kinds and identity in the chain.
Error labelled(std::string_view label, Error err);

// A failed operation on a local file: "op path: system text", carrying the Windows error number
// that stands for ec (see errNumber). Of no kind; classifyLocal decides.
Error fileErr(std::string_view op, const std::filesystem::path& path, std::error_code ec);

// The Windows error number found in the chain, 0 when none. (Named errNumber: errno is a macro.)
int errNumber(const Error& err);
bool isLocked(const Error& err);        // 32 or 33: sharing or lock violation
bool isAntivirus(const Error& err);     // 225 or 226
bool isAccessDenied(const Error& err);  // 5

// An operating-system error of a local file operation in the engine's terms: antivirus, then
// "err.busy (system text)", "err.access_denied (system text)", else diskErr.
Error classifyLocal(Error err);

}  // namespace qv::updater
