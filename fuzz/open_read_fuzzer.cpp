// A queue file of arbitrary bytes opened by name and read to its end, as the inspector does.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "fgw/fqueue.h"
#include "fgw/io.h"
#include "fgw/queue_format.h"
#include "queue_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fs = QueueFileOf(data, size);

  auto queue = fgw::OpenFQueue(kQueuePath);
  FUZZ_CHECK(queue.has_value());
  auto opened = queue->OpenRead(*fs, FixedClock);
  if (!opened) return 0;

  const fgw::FQueueHeader& header = opened->header;
  // Whatever the bytes, an opened header has a count of at most 1000 and an expiry at most an hour
  // after the fixed clock.
  FUZZ_CHECK(header.maxcount() <= fgw::kMaxRecordCount);
  FUZZ_CHECK(header.outdatetime() <= kFixedNow + fgw::kOutdateFutureTolerance.count());
  // OpenRead leaves the file at the first frame, past the 4-byte prefix and a header of 1 to 32
  // bytes (offset 5 to 36), and never beyond the input.
  auto start = opened->file->Seek(0, base::Whence::kCurrent);
  FUZZ_CHECK(start.has_value());
  FUZZ_CHECK(*start >= static_cast<int64_t>(fgw::kHeaderSizeLength) + fgw::kMinHeaderSize);
  FUZZ_CHECK(*start <= static_cast<int64_t>(fgw::kHeaderSizeLength) + fgw::kMaxHeaderSize);
  FUZZ_CHECK(*start <= static_cast<int64_t>(size));

  std::array<char, fgw::FrameHeaderSize> frame;
  int64_t offset = *start;
  for (;;) {
    // Reads until the first error; after each frame, the file's position must have moved by
    // exactly consumed and stayed within the input.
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
