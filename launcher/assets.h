#pragma once

// Serving the design's files ("public/..." in the payload) to the page, as a request handler in
// front of the UI bundle's own: it knows nothing of the desktop shell. Whatever it cannot serve
// goes on to the next handler; it never fails a request.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/payload/payload.h"
#include "shell/shell.h"

namespace qv::app {

struct AssetRequest {
  std::string method;
  std::string path;  // the URL path as requested, percent-encoded; a query is ignored
  std::optional<std::string> range;  // the Range header, when sent
};

struct AssetResponse {
  int status = 200;  // 200, 206 or 416
  std::vector<std::pair<std::string, std::string>> headers;
  // Exactly the bytes to send (the whole file or the range); none for HEAD and for 416.
  std::unique_ptr<payload::SeekStream> body;

  const std::string* header(std::string_view name) const;
};

// Returns nullopt when the next handler is to serve the request. Called from any thread.
using AssetHandler = std::function<std::optional<AssetResponse>(const AssetRequest&)>;

// The handler over the payload; with none it passes every request on.
AssetHandler tailAssets(std::optional<payload::Reader> reader);

// The same handler in the shell's terms (answers read piece by piece).
shell::AssetHandler shellAssets(AssetHandler handler);

// The content type the table gives the path's lower-cased extension; empty when it has none.
std::string_view mimeType(std::string_view path);

}  // namespace qv::app
