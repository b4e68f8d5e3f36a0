// Record frames read back to back from arbitrary bytes, as a reader meets a damaged queue file.
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/io.h"
#include "check.h"
#include "fgw/io.h"
#include "fgw/queue_format.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::StringReader reader(AsText(data, size));
  std::array<char, fgw::FrameHeaderSize> frame;
  int64_t total = 0;
  for (;;) {
    fgw::ReadResult record = fgw::ReadFqueueData(reader, frame);
    FUZZ_CHECK(record.consumed >= 0);
    total += record.consumed;
    FUZZ_CHECK(total <= static_cast<int64_t>(size));
    if (record.err) {
      FUZZ_CHECK(record.payload.empty());
      // A failure consumes nothing or stops at or after the frame header.
      FUZZ_CHECK(record.consumed == 0 || record.consumed >= static_cast<int64_t>(fgw::FrameHeaderSize));
      break;
    }
    FUZZ_CHECK(record.payload.size() <= fgw::MaxDataSize);
    FUZZ_CHECK(record.consumed == static_cast<int64_t>(fgw::FrameHeaderSize + record.payload.size()));
  }
  return 0;
}
