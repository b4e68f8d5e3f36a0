// A queue file of arbitrary bytes counted as the backlog counts it, from the frame headers
// alone, and held against reading every record: both must find the same records.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/mem_filesystem.h"
#include "check.h"
#include "fgw/fqueue.h"
#include "fgw/io.h"
#include "fgw/cmd/queue_census.h"
#include "mem_file.h"

namespace {

constexpr int64_t kNow = 1700000000;
constexpr char kPath[] = "/gw/agent.kovrinx_gw.scan.0b5a1c8e-2f6d-4f3a-9c1e-7d2b8a4e6f10.log";

std::chrono::system_clock::time_point FixedClock() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fs = base::NewMemFileSystem();
  FUZZ_CHECK(fs->MkdirAll("/gw", 0755).ok());
  WriteMemFile(*fs, kPath, AsText(data, size));

  auto file = fs->Open(kPath);
  FUZZ_CHECK(file.has_value());
  std::string scratch;
  auto census = spoolpeek::countQueueFile(**file, scratch, std::nullopt, FixedClock);
  auto opened = fgw::OpenFQueue(kPath)->OpenRead(*fs, FixedClock);
  FUZZ_CHECK(census.has_value() == opened.has_value());
  if (!census) return 0;

  auto start = opened->file->Seek(0, base::Whence::kCurrent);
  FUZZ_CHECK(start.has_value() && *start == census->first_frame);
  std::array<char, fgw::FrameHeaderSize> frame;
  int64_t records = 0, bytes = 0;
  for (;;) {
    fgw::ReadResult record = fgw::ReadFqueueData(*opened->file, frame);
    if (record.err) {
      // Only the end of the file leaves nothing to say.
      FUZZ_CHECK(census->stopped.empty() == (record.consumed == 0 && base::Is(record.err, base::ErrEOF)));
      break;
    }
    ++records;
    bytes += record.consumed;
  }
  FUZZ_CHECK(census->records == records);
  FUZZ_CHECK(census->bytes == bytes);
  FUZZ_CHECK(census->first_frame + census->bytes <= static_cast<int64_t>(size));
  return 0;
}
