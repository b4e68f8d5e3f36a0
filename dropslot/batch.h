// The batch of "send-many": a JSON array of {"method": ..., "data": {...}} messages.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/big_buffer.h"
#include "base/error.h"
#include "base/json.h"

namespace dropslot {

struct InputMessage {
  std::string Method;                  // "" when missing or null
  const base::JsonValue* Data = nullptr;  // an object, or nullptr when missing or null
};

// A decoded batch; the messages point into the document it owns. A batch of 100,000
// messages holds 4 MB of them, kept in huge pages as the document is.
struct Batch {
  base::JsonDocument document;
  std::vector<InputMessage, base::BigAllocator<InputMessage>> messages;
};

// Decodes the batch by the rules of struct decoding: member names match without regard to
// case, unknown members are ignored, null is an empty batch or an empty field. Anything that
// is not an array of such objects, or that is followed by anything but white space, fails.
// Repeated members apply in order: a later method replaces an earlier one, and repeated data
// objects merge (the later of two equal names wins). The input is read in place: it is changed,
// and the batch's strings live in it.
std::expected<Batch, base::Error> decodeBatch(base::BigBuffer& input);

// Appends the record payload of a message to out: its data as compact JSON, members sorted,
// every number through a 64-bit float; "null" when it has none. On failure out is as it was.
// scratch is the encoder's, kept by the caller from one message to the next.
base::Error appendPayload(std::string& out, const InputMessage& message, base::JsonEncoderScratch& scratch);

}  // namespace dropslot
