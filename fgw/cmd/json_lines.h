// The inspector's listing as JSON lines, one object a line, for jq and other programs:
//
//   {"created_time":N,"dest":S,"file":S,"max_count":N,"method":S,"outdate_time":N[,"position":{...}],"producer":S}
//   {"file":S,"length":N,"offset":N,"payload":V,"record":N}
//
// The header line comes first when the header is shown; "position" is there when a position
// file was read ({"file":S,"offset":N,"processed_events":N}). A payload that is a JSON object
// or array (as the listing's pretty printing takes it) nested at most kJsonLinesDepth levels
// deep is that value, in compact form; any other payload, or every payload when pretty
// printing is off, is a string of its bytes,
// those that are not UTF-8 replaced by U+FFFD. Members come in byte order of their names, as
// in every JSON the suite writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fgw/cmd/pos_file.h"
#include "fgw/cmd/pretty_json.h"
#include "fgw/fqueue.h"

namespace spoolpeek {

struct UsedPosition {
  std::string path;  // as given
  Position position;
};

// Appends the decimal digits of value.
void appendDecimal(std::string& text, int64_t value);

// Appends the header line, with its line feed.
void appendJsonHeader(std::string& out, const fgw::FQueue& queue, const fgw::FQueueHeader& header,
                      const std::optional<UsedPosition>& position);

struct RecordLine {
  std::string_view file;  // the queue file's path
  int64_t number = 0;     // 1-based, from the first record listed
  int64_t offset = 0;     // of the frame's first byte
  int64_t length = 0;     // of the frame, header included
  std::string_view payload;
};

// Appends one record's line, with its line feed. Fails, leaving out as it was, with an error
// wrapping fgw::ErrOutOfMemory when the line does not fit in the memory left.
base::Error appendJsonRecord(std::string& out, const RecordLine& record, bool as_json, PayloadScratch& scratch);

}  // namespace spoolpeek
