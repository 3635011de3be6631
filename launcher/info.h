#pragma once

// Server information for the page: news items and the game server's status, as read from the
// configuration and the operator's web addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/bind.h"
#include "core/json/value.h"

namespace qv::app {

struct NewsItem {
  std::string Title, Date, Text, URL;
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("title", s.Title);
    f("date", s.Date);
    f("text", s.Text);
    f("url", s.URL);
  }
};

struct ServerStatus {
  bool Online = false;
  std::optional<std::int64_t> Players;
  std::string Rate;   // shortened
  std::string Start;  // as received, trimmed
  template <class Self, class F>
  static void jsonFields(Self& s, F&& f) {
    f("online", s.Online);
    f("players", s.Players, json::OmitEmpty);
    f("rate", s.Rate, json::OmitEmpty);
    f("start", s.Start, json::OmitEmpty);
  }
};

// Reads a status document in any of its accepted shapes; a member of the wrong type where an
// integer, boolean or text is required is a type error of the binder.
void jsonBind(const json::Value& v, ServerStatus& out, json::Binder& b);

// "x50.000" -> "x50K", "1.500" -> "1.5", "x1000" -> "x1K".
std::string shortRate(std::string_view t);

}  // namespace qv::app
