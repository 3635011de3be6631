#pragma once

// Reading a signed manifest without the signature rule: the publisher reads its own previous
// manifest, and inspect without keys shows what a file says. The steps and errors are those of
// manifest::OpenBytes, less the signature check.

#include <string_view>

#include "core/base/error.h"
#include "core/manifest/envelope.h"

namespace qv::publish {

// Size limit, JSON and format of the envelope.
Result<manifest::Envelope> readEnvelope(std::string_view data);

// The body of an envelope, decoded and validated.
Result<manifest::Body> bodyOf(const manifest::Envelope& env);

}  // namespace qv::publish
