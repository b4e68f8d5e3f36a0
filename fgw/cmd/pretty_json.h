// The indented form in which the inspector shows a payload that holds a JSON object or array.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"

namespace spoolpeek {

// What one payload after another reuses: the copy of the payload that is parsed in place, the
// memory of its tree, and the encoder's stacks and the member orders it found (the records of
// a listing mostly share theirs). A listing keeps one, on its one thread.
struct PayloadScratch {
  std::string text;
  base::JsonParseScratch parser;
  base::JsonEncoderScratch encoder;
};

// The payload re-encoded with two spaces per level, when what follows its leading byte-order
// marks (whole ones only) and white space (LF, CR, tab, space) is one JSON object or array
// with nothing but white space after it. The text goes through a generic tree and is written
// by the rules of base/json/json.h: members sorted, of duplicate names the last kept, numbers
// through a 64-bit float, HTML-safe escapes. Appends that form to out and returns true, or
// returns false for anything else, scalars included, and leaves out as it was. When memory
// runs out on the way, fails with an error wrapping fgw::ErrOutOfMemory, out left as it was:
// the payload is JSON or not whatever memory there is, so that is never a silent "no".
[[nodiscard]] std::expected<bool, base::Error> prettyJSON(std::string_view payload, std::string& out,
                                                          PayloadScratch& scratch);
// As above, with a scratch of its own, for a single payload.
[[nodiscard]] std::expected<bool, base::Error> prettyJSON(std::string_view payload, std::string& out);

// How deep a payload of a JSON line may nest to be shown as JSON: jq reads no line nested
// 256 levels or more (the record's object counts for one), Python's reader about 990.
inline constexpr int kJsonLinesDepth = 200;

// As prettyJSON, in the compact form (no white space), for a payload that goes on one line;
// false also for one nested deeper than kJsonLinesDepth levels ([] and [1] are 1 deep).
[[nodiscard]] std::expected<bool, base::Error> compactJSON(std::string_view payload, std::string& out,
                                                           PayloadScratch& scratch);

}  // namespace spoolpeek
