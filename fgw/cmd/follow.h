// Following a queue file as it grows: its records listed as they land, until a signal asks to
// stop or the file is gone.
#pragma once

#include <string>

#include "base/fs/filesystem.h"
#include "fgw/cmd/listing.h"

namespace spoolpeek {

// Lists the records of file (open under path) from lister's offset on, then waits for more
// and lists each as it lands. A torn frame at the end is waited for, not reported, until the
// writer has finished it or the file is gone. Ends, with exit code 0, on SIGINT or SIGTERM, at
// the limit, at a damaged frame (with a message) and when the file is removed, replaced or
// renamed (saying so); with 1 when the file cannot be watched or read, or a record does not
// fit in memory. No lock is taken: each record reaches the file in one write.
int followRecords(Output& out, base::File& file, const std::string& path, RecordLister& lister);

}  // namespace spoolpeek
