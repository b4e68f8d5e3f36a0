// The operating system's release description, read once while the program starts.
#pragma once

#include <map>
#include <string>

#include "base/fs/filesystem.h"
#include "base/io.h"

namespace utils {

// Release keys to values: ID, VERSION_ID and whatever else the release file sets.
using OsReleaseTable = std::map<std::string, std::string>;

// The package's start-up step, which every program that links the package runs first in
// main: reads the OS-release table from the real files, saying on standard output when
// neither file can be read. (Done from main rather than by a static initializer, which
// could run before the base library's own globals exist.)
void StartUp();

// The table that StartUp read; read-only afterwards.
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
