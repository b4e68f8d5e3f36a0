// A queue file of arbitrary bytes opened by name and read to its end, as the inspector does.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/mem_filesystem.h"
#include "check.h"
#include "fgw/fqueue.h"
#include "fgw/io.h"
#include "fgw/queue_format.h"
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

  auto queue = fgw::OpenFQueue(kPath);
  FUZZ_CHECK(queue.has_value());
  auto opened = queue->OpenRead(*fs, FixedClock);
  if (!opened) return 0;

  const fgw::FQueueHeader& header = opened->header;
  FUZZ_CHECK(header.maxcount() <= fgw::kMaxRecordCount);
  FUZZ_CHECK(header.outdatetime() <= kNow + fgw::kOutdateFutureTolerance.count());
  auto start = opened->file->Seek(0, base::Whence::kCurrent);
  FUZZ_CHECK(start.has_value());
  FUZZ_CHECK(*start >= static_cast<int64_t>(fgw::kHeaderSizeLength) + fgw::kMinHeaderSize);
  FUZZ_CHECK(*start <= static_cast<int64_t>(fgw::kHeaderSizeLength) + fgw::kMaxHeaderSize);
  FUZZ_CHECK(*start <= static_cast<int64_t>(size));

  std::array<char, fgw::FrameHeaderSize> frame;
  int64_t offset = *start;
  for (;;) {
    fgw::ReadResult record = fgw::ReadFqueueData(*opened->file, frame);
    if (record.err) break;
    offset += record.consumed;
    FUZZ_CHECK(offset <= static_cast<int64_t>(size));
    auto at = opened->file->Seek(0, base::Whence::kCurrent);
    FUZZ_CHECK(at.has_value() && *at == offset);
  }
  FUZZ_CHECK(opened->file->Close().ok());
  return 0;
}
