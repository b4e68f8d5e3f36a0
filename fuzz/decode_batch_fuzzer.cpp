// The decoded input of send-many: a JSON batch of messages, and the record payloads made
// from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json/json.h"
#include "check.h"
#include "dropslot/batch.h"
#include "fgw/queue_format.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::BigBuffer input;
  input.Append(AsText(data, size));
  auto batch = dropslot::decodeBatch(input);
  if (!batch) return 0;
  for (const dropslot::BatchGroup& group : batch->groups) {
    FUZZ_CHECK(group.failures.empty());  // no input here makes a record too large
    for (const dropslot::BatchRecord& record : group.records) {
      const std::string_view frame = batch->frame(record);
      FUZZ_CHECK(frame.size() >= fgw::FrameHeaderSize);
      const std::string_view payload = frame.substr(fgw::FrameHeaderSize);
      // A payload is canonical: read back and written again, it does not change.
      auto again = base::ParseWholeJson(payload);
      FUZZ_CHECK(again.has_value());
      auto rewritten = base::EncodeJson(*again);
      FUZZ_CHECK(rewritten.has_value() && *rewritten == payload);
    }
  }
  return 0;
}
