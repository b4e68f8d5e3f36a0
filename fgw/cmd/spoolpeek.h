// The queue-file inspector: prints a queue file's identity and header, then its records in
// order, optionally from the offset that a consumer's position file records, as a listing or
// as JSON lines, once or following the file as it grows; or the backlog of a whole gateway
// directory. It only reads.
#pragma once

#include <string>
#include <vector>

#include "base/fs/filesystem.h"
#include "base/io.h"

namespace spoolpeek {

// The whole program. args are the arguments after the program name; the files are read
// through fs, the listing goes to out and every diagnostic, the flag parser's included, to
// err. Returns the exit code: 0 when the listing ran to its end (a damaged record ends it
// early, with a message; a signal or the file's going ends a following one) or help was asked
// for; 2 for a command line that the parser rejects, that lacks -file or whose flags do not go
// together; 1 for every other failure, among them a record too large for the memory left and
// output that could not be written. env holds the environment as "NAME=value" entries: -dir with an empty value takes
// the gateway directory from it, as dropslot does.
int run(const std::vector<std::string>& args, base::Writer& out, base::Writer& err, base::FileSystem& fs,
        const std::vector<std::string>& env = {});

}  // namespace spoolpeek
