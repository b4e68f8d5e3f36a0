// A queue file of arbitrary bytes counted as the backlog counts it, from the frame headers
// alone, and held against reading every record: both must find the same records.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "fgw/cmd/queue_census.h"
#include "fgw/fqueue.h"
#include "fgw/io.h"
#include "queue_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fs = QueueFileOf(data, size);

  auto file = fs->Open(kQueuePath);
  FUZZ_CHECK(file.has_value());
  std::string scratch;
  auto census = spoolpeek::countQueueFile(**file, scratch, std::nullopt, FixedClock);
  auto opened = fgw::OpenFQueue(kQueuePath)->OpenRead(*fs, FixedClock);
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
