// The backlog of a gateway directory as people and programs read it: a table with a heading
// and aligned columns, or JSON lines, one object per directory entry.
#pragma once

#include <string>

#include "fgw/cmd/backlog.h"

namespace spoolpeek {

// The table: FILE PRODUCER METHOD CREATED OUTDATE RECORDS BYTES CURRENT, with UNREAD and
// UNREAD_BYTES when with_position, then NOTES. Times in RFC 3339 local time; "-" where an
// entry has no value. Text that is not valid, printable UTF-8 is shown quoted and escaped.
std::string formatBacklogTable(const Backlog& backlog, bool with_position);

// One JSON object a line; file is dir joined with the entry's name.
std::string formatBacklogJson(const Backlog& backlog, const std::string& dir, bool with_position);

}  // namespace spoolpeek
