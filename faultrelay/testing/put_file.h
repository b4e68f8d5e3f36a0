// Laying down a file in a test's filesystem, its folders made as needed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/fs/filesystem.h"
#include "base/io.h"

namespace faultrelay {

inline void Put(base::FileSystem& fs, const std::string& path, const std::string& content) {
  ASSERT_TRUE(fs.MkdirAll(path.substr(0, path.rfind('/')), 0755).ok());
  auto file = fs.OpenFile(path, base::kWriteOnly | base::kCreate | base::kTruncate, 0644);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(base::WriteAll(**file, content).ok());
  ASSERT_TRUE((*file)->Close().ok());
}

}  // namespace faultrelay
