/*
 * Reads queue files back through the fgw reader that a consumer uses. Each file is opened, then
 * read frame by frame until the reader returns an error, and only an end of file met between
 * frames counts as a clean end. The directory walk gathers every .log file's payloads under its
 * file name.
 */
#include "testing/queue_files.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "base/fs/filesystem.h"
#include "fgw/fqueue.h"
#include "fgw/io.h"

namespace testing_support {

std::vector<std::string> ReadQueueRecords(const std::string& path) {
  auto queue = fgw::OpenFQueue(path);
  EXPECT_TRUE(queue.has_value()) << path;
  if (!queue) return {};
  auto opened = queue->OpenRead(base::OsFileSystem());
  EXPECT_TRUE(opened.has_value()) << path << ": " << opened.error().Text();
  if (!opened) return {};
  std::vector<std::string> records;
  // One header-sized buffer is reused for every frame read.
  std::array<char, fgw::FrameHeaderSize> frame;
  for (;;) {
    fgw::ReadResult r = fgw::ReadFqueueData(*opened->file, frame);
    // EOF with nothing consumed means the file ended exactly between frames. An EOF after a
    // partial frame, or any other error, fails the test, but the records read so far are still
    // returned.
    if (r.err) {
      EXPECT_TRUE(base::Is(r.err, base::ErrEOF) && r.consumed == 0)
          << "torn frame in " << path << " after " << records.size() << " records: " << r.err.Text();
      return records;
    }
    records.push_back(std::move(r.payload));
  }
}

std::map<std::string, std::vector<std::string>> ReadQueueDirectory(const std::string& dir) {
  std::map<std::string, std::vector<std::string>> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".log") files[e.path().filename().string()] = ReadQueueRecords(e.path().string());
  }
  return files;
}

}  // namespace testing_support
