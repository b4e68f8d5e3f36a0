// Puts a fuzz input into an in-memory filesystem as a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fs/filesystem.h"
#include "check.h"

inline void WriteMemFile(base::FileSystem& fs, const std::string& path, std::string_view data) {
  auto file = fs.OpenFile(path, base::kWriteOnly | base::kCreate | base::kTruncate, 0644);
  FUZZ_CHECK(file.has_value());
  FUZZ_CHECK(base::WriteAll(**file, data).ok());
  FUZZ_CHECK((*file)->Close().ok());
}

inline std::string_view AsText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }
