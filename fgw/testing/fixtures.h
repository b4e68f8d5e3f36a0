// Helpers shared by the library's tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace fgw::fixtures {

// A fixed "now" for the header checks.
inline constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

inline std::chrono::system_clock::time_point FixedClock() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
}

// The bytes of values, each 0 to 255.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The names in a directory, sorted: what a failed or finished operation left behind.
inline std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fgw::fixtures
