// The whole gateway program, with its environment, streams and filesystem passed in so that
// it can be run in-process by tests.
#pragma once

#include <string>
#include <vector>

#include "base/fs/filesystem.h"
#include "base/io.h"

namespace dropslot {

// args are the arguments after the program name; env is the environment as "NAME=value"
// entries, where the gateway directory is looked up. Returns the exit code: 0 on success or
// a help request, 2 when the flag parser rejected the arguments, 1 for every other failure.
// Writes nothing but diagnostics, one line each, to errors.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env, base::Reader& input,
        base::Writer& errors, base::FileSystem& fs);

}  // namespace dropslot
