// A gateway directory shared by a group: the package makes it 2770, so that every member of
// the group may produce. Whatever a producer's umask, every file the gateway makes there
// must then be readable and writable by the group, or the next member's send is refused.
#pragma once

#include <memory>
#include <string>

#include "base/fs/filesystem.h"

namespace dropslot {

// The filesystem to use in dir: fs, unchanged, when dir does not grant its group write
// access; else fs with files opened with kCreate, and modes set with Chmod, given the group's
// read and write bits. A file of another owner that lacks them is left as it is: only its owner may change
// its mode.
std::unique_ptr<base::FileSystem> forDirectory(base::FileSystem& fs, const std::string& dir);

}  // namespace dropslot
