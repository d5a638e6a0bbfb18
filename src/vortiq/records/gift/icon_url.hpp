// An absolute URL held in normalised form: lower-case scheme and host, no default port, "/" for an
// empty path of an address with a host.
#pragma once

#include <string>
#include <string_view>

#include "vortiq/base/expected.hpp"

namespace vortiq::records::gift {

class IconUrl {
 public:
  IconUrl() = default;  // empty; only a placeholder until a URL is read into it

  // The error is "<reason>: \"<input>\"".
  static vortiq::expected<IconUrl, std::string> parse(std::string_view text);

  const std::string& text() const { return text_; }
  friend bool operator==(const IconUrl&, const IconUrl&) = default;

 private:
  explicit IconUrl(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vortiq::records::gift
