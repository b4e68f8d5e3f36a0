// The decoded input of send-many: a JSON batch of messages, and the record payloads made
// from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "check.h"
#include "dropslot/batch.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::BigBuffer input;
  input.Append(AsText(data, size));
  auto batch = dropslot::decodeBatch(input);
  if (!batch) return 0;
  base::JsonEncoderScratch scratch;
  for (const dropslot::InputMessage& message : batch->messages) {
    std::string payload;
    FUZZ_CHECK(dropslot::appendPayload(payload, message, scratch).ok());
    // A payload is canonical: read back and written again, it does not change.
    auto again = base::ParseWholeJson(payload);
    FUZZ_CHECK(again.has_value());
    auto rewritten = base::EncodeJson(*again);
    FUZZ_CHECK(rewritten.has_value() && *rewritten == payload);
  }
  return 0;
}
