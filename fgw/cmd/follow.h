// Following the records of a queue file as they land, and on into the files that the gateway
// makes current for the same producer and method after it.
#pragma once

#include "base/fs/filesystem.h"
#include "fgw/cmd/listing.h"

namespace spoolpeek {

// Lists the records of file from lister's offset on, then waits for
// more and lists each as it lands. A torn frame at the end is waited for, not reported, until
// the writer has finished it or the file is done with. When the file is complete (the
// gateway's index names another file for its producer and method, or the file was replaced
// under its name), what is left in it is listed and the listing goes on, in one line said so,
// from the first record of the next one, its header first as opts ask. A file cut short under
// the listing is said, and the listing goes on from its new end. Ends, with exit code 0, on
// SIGINT or SIGTERM, at the limit, at a damaged frame (with a message) and when the file is
// removed, replaced or renamed while no index names a next one (saying so); with 1 when a
// file cannot be watched or read, a next one cannot be opened, or a record does not fit in
// memory. No lock is taken: each record reaches the file in one write, and the index names a
// new file only after the last record of the one before it.
int followRecords(Output& out, const Options& opts, base::FileSystem& fs, ListedFile file, RecordLister& lister);

}  // namespace spoolpeek
