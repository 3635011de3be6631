#pragma once

// The page's URI scheme without GTK: which bytes answer a request for qv://app/PATH. The
// payload's handler goes first (the operator's files, with byte ranges), then the page bundle
// built into the executable. A path that climbs out, a missing file and a folder are 404.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/embed.h"
#include "shell/shell.h"

namespace qv::shell {

// The scheme and host the page is served from; the page's own address is kPageURL.
inline constexpr std::string_view kScheme = "qv";
inline constexpr std::string_view kOrigin = "qv://app";
inline constexpr std::string_view kPageURL = "qv://app/index.html";

// The Content-Security-Policy of every document the scheme serves: it never shows inside a
// frame, and it runs scripts from the scheme alone plus the inline scripts named by their
// SHA-256 (Base64), the design's own script among them.
std::string documentPolicy(const std::vector<std::string>& scriptHashes);

// Answers one request. front may be empty; bundle ends in {nullptr} and names its files
// relative to the page root ("index.html", "assets/app.js"); documents (HTML, SVG) get policy
// as their Content-Security-Policy when it is not empty. Called from any thread.
// preload, when not empty, is the Link header of the page's own document (kPageURL).
AssetResponse serveScheme(const AssetRequest& req, const AssetHandler& front,
                          const EmbeddedFile* bundle, std::string_view policy = {},
                          std::string_view preload = {});

// The request for an address of the scheme: its path below kOrigin ("/" when none); another
// host of the scheme names nothing ("/..", which is 404).
AssetRequest schemeRequest(std::string_view method, std::string_view url, std::string_view range);

// The whole body of a file the handler serves (a design's picture or font), when it answers 200
// with at most cap bytes.
std::optional<std::string> assetBytes(const AssetHandler& assets, const std::string& path,
                                      std::uint64_t cap);

// The bundle path a URL path names: percent-decoded, "/" for the root becomes "index.html".
// Empty when the path is unusable (bad escape, NUL, backslash, "." or ".." segment, a folder).
std::string bundlePath(std::string_view urlPath);

// The content type by the path's extension; "application/octet-stream" when unknown.
std::string_view contentType(std::string_view path);

}  // namespace qv::shell
