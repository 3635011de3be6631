#pragma once

// Fetching one data source of the configuration for the page: the answer limited, parsed as
// JSON when it is JSON, and every failure turned into a text of the result. Stateless; any
// thread may fetch at any time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/transport.h"
#include "core/json/value.h"
#include "core/launchercfg/config.h"

namespace qv::launchercfg {

struct APIResult {
  bool OK = false;
  std::int64_t Status = 0;
  std::int64_t Millis = 0;
  std::int64_t Bytes = 0;
  std::optional<json::Value> Data;
  std::string Text;
  std::string Error;
  std::int64_t At = 0;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("ok", s.OK);
    f("status", s.Status);
    f("ms", s.Millis);
    f("bytes", s.Bytes);
    f("data", s.Data, json::OmitEmpty);
    f("text", s.Text, json::OmitEmpty);
    f("error", s.Error, json::OmitEmpty);
    f("at", s.At);
  }
};

// Answers are read up to this many bytes, texts kept up to kMaxAPIText.
constexpr std::int64_t kMaxAPIAnswer = 2 * 1024 * 1024;
constexpr std::size_t kMaxAPIText = 64 * 1024;

// One fetch of the source. lang is added as the "lang" parameter when the source asks for it
// and lang is not empty. The request ends when stop is triggered or at deadline (zero: none).
APIResult FetchAPI(std::stop_token stop, std::chrono::steady_clock::time_point deadline,
                   const http::Client& client, const std::string& lang,
                   const std::string& userAgent, const API& api);

// The answer's body read into res (Status already set): JSON data, or else the text; OK for a
// 2xx status with something in it, else the error.
void readAnswer(std::string_view body, APIResult& res);

// Query-string encoding of a value: unreserved bytes as they are, space as "+", the rest %XX.
std::string queryEscape(std::string_view s);

}  // namespace qv::launchercfg
