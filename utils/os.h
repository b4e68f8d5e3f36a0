// The operating system's release description, found while the program starts and read once.
#pragma once

#include <map>
#include <string>

#include "base/fs/filesystem.h"
#include "base/io.h"

namespace utils {

// Release keys to values: ID, VERSION_ID and whatever else the release file sets.
using OsReleaseTable = std::map<std::string, std::string>;

// The package's start-up step, which every program that links the package runs first in
// main: settles which release file the OS-release table comes from, saying on standard
// output when neither can be read. (Done from main rather than by a static initializer, which
// could run before the base library's own globals exist.)
void StartUp();

// The table from the release file that StartUp found, read at the first call (the start only
// opens /etc/os-release, to keep the programs' start short); empty without StartUp. The same
// table afterwards.
const OsReleaseTable& OsRelease();

// The key=value lines of an os-release file: each line is trimmed of white space and split
// at its first "="; the key is kept as it stands, the value loses its leading and trailing
// double quotes; lines without "=" are skipped and a later key replaces an earlier one. A line
// longer than 64 KiB, or a read error, ends the reading with what was stored so far.
OsReleaseTable ParseOsRelease(base::Reader& reader);

// Reads /etc/os-release through fs, or when it cannot be opened the ID and major VERSION_ID
// that /etc/system-release names ("CentOS Linux release 7.9.2009" gives centos and 7). When
// neither can be read, says so on out and gives an empty table.
OsReleaseTable readOsRelease(base::FileSystem& fs, base::Writer& out);

}  // namespace utils
