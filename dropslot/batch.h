// The batch of "send-many": a JSON array of {"method": ..., "data": {...}} messages, read into
// the records that its messages become.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/big_buffer.h"
#include "base/error.h"

namespace dropslot {

// Where a message's frame lies in Batch::frames.
struct BatchRecord {
  size_t offset = 0;
  size_t size = 0;
};

// The messages of one method, in input order.
struct BatchGroup {
  std::string method;  // "" when missing or null
  std::vector<BatchRecord> records;
  // By index in records: the messages whose record could not be made, with the error that
  // their group fails with when it reaches them ("failed to marshal message: ...", "failed
  // to collect data: ..."). Their records are empty.
  std::map<size_t, base::Error> failures;
};

// A decoded batch: each message's record payload (its data as compact JSON, members sorted,
// every number through a 64-bit float; "null" when it has none), framed as a queue file
// holds it. The frames take about the room of the data they were made from, and the batch
// holds nothing else of its text.
struct Batch {
  base::BigBuffer frames;          // in input order
  std::vector<BatchGroup> groups;  // in the order of their first messages

  std::string_view frame(const BatchRecord& r) const { return frames.view().substr(r.offset, r.size); }
};

// Decodes the batch by the rules of struct decoding: member names match without regard to
// case, unknown members are ignored, null is an empty batch or an empty field. Anything that
// is not an array of such objects, or that is followed by anything but white space, fails;
// a fault of syntax anywhere is reported before a message of the wrong shape. Repeated
// members apply in order: a later method replaces an earlier one, and repeated data objects
// merge (the later of two equal names wins). The input is read in place: it is changed.
[[nodiscard]] std::expected<Batch, base::Error> decodeBatch(base::BigBuffer& input);

}  // namespace dropslot
