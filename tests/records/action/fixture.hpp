// A scoped asset store holding one sound, and how the action tests show what they read.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "vortiq/assets/store.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::test {

inline const std::string kSound = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
inline const std::string kIcon = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

class WithAssets : public ::testing::Test {
 protected:
  WithAssets() {
    scope_.store().insert(sound_);
    scope_.store().insert(icon_);
  }
  std::uint64_t sound_refs() const { return assets::asset_reference_count(sound_); }
  std::uint64_t icon_refs() const { return assets::asset_reference_count(icon_); }

  assets::ScopedAssetStore scope_;
  assets::Asset sound_{kSound, kSound};
  assets::Asset icon_{kIcon, kIcon};
};

// Shows a record read by its compact text writer.
template <class W>
auto shown_by(W write) {
  return [write](const auto& record) {
    std::string out;
    json::TextWriter w(out);
    write(w, record);
    return out;
  };
}

// Replaces every "%S" with the stored sound's hash and "%I" with the icon's.
inline std::string with_hashes(std::string text) {
  for (auto p = text.find("%S"); p != std::string::npos; p = text.find("%S")) text.replace(p, 2, kSound);
  for (auto p = text.find("%I"); p != std::string::npos; p = text.find("%I")) text.replace(p, 2, kIcon);
  return text;
}

}  // namespace vortiq::test
