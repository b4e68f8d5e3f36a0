// A consumer's position file of arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/fs/mem_filesystem.h"
#include "check.h"
#include "fgw/cmd/pos_file.h"
#include "mem_file.h"

// Each run writes the input bytes as the whole position file in a fresh in-memory filesystem, so
// no state carries over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fs = base::NewMemFileSystem();
  WriteMemFile(*fs, "/consumer.pos", AsText(data, size));
  auto position = spoolpeek::readPosFile(*fs, "/consumer.pos");

  // An empty file reads as position zero with no events processed, not as an error.
  if (size == 0) {
    FUZZ_CHECK(position.has_value() && position->offset == 0 && position->processed_events == 0);
  } else if (size < 8) {
    FUZZ_CHECK(!position && std::string_view(position.error().Text()).starts_with("failed to read current offset: "));
  } else if (size < 12) {
    FUZZ_CHECK(!position &&
               std::string_view(position.error().Text()).starts_with("failed to read processed events count: "));
  } else {
    FUZZ_CHECK(position.has_value());
    uint64_t offset = 0;
    // The first eight bytes are a big-endian unsigned offset: 00 00 00 00 00 00 01 02 gives 258.
    // The cast to int64_t means a first byte of 0x80 or more expects a negative offset.
    for (size_t i = 0; i < 8; ++i) offset = offset << 8 | data[i];
    uint32_t processed = 0;
    // Bytes 8 to 11 are the processed count, also big-endian. Any bytes past the twelfth are not
    // checked here.
    for (size_t i = 8; i < 12; ++i) processed = processed << 8 | data[i];
    FUZZ_CHECK(position->offset == static_cast<int64_t>(offset));
    FUZZ_CHECK(position->processed_events == processed);
  }
  return 0;
}
