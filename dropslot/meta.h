// The meta index "meta.json": per producer and method, the current queue file, how many
// records the gateway put into it and when it began using it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/filesystem.h"

namespace dropslot {

inline constexpr char kMetaFileName[] = "meta.json";

struct MetaEntry {
  std::string FileName;       // "file_name": the queue file, without directory
  int64_t ObjectsInFile = 0;  // "objects_in_file"
  int64_t CreationTime = 0;   // "creation_time": Unix seconds; recorded, never decided on
};

struct MetaFile {
  std::map<std::string, MetaEntry> Files;  // "files", keyed by producer "." method
};

std::string metaKey(std::string_view producer, std::string_view method);

// Reads the index from the open file's current position. A file of 0 bytes, a missing
// "files" member and a "files" of null give an empty table; member names match without
// regard to case, unknown members are ignored and anything after the first JSON value too.
std::expected<MetaFile, base::Error> loadMeta(base::File& meta);

// The index as written: indented by two spaces, keys in byte order, one line feed at the end.
std::string encodeMeta(const MetaFile& meta);

// Replaces dir/meta.json with the whole index in one rename, so that a crash or a failed
// write leaves the previous index in place rather than a half-written one that no later run
// could parse. The caller holds the directory lock.
base::Error saveMeta(base::FileSystem& fs, const std::string& dir, const MetaFile& meta);

}  // namespace dropslot
