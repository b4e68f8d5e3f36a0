/*
 * Creates a fresh directory with mkdtemp and aborts if that fails. The destructor removes the
 * directory and its contents, ignoring any errors. The helpers read and write whole files in
 * binary mode.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

TempDir::TempDir() {
  char pattern[] = "/tmp/kovrin-test-XXXXXX";
  char* made = ::mkdtemp(pattern);
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be read fails the test, but the call goes on and returns whatever was read,
  // possibly nothing.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileOrDie(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  // The write is checked only after the data has been written.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace testing_support
