// The meta index "meta.json": per producer and method, the current queue file, how many
// records the gateway put into it and when it began using it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs/filesystem.h"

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
[[nodiscard]] std::expected<MetaFile, base::Error> loadMeta(base::File& meta);
// The two halves of loadMeta: the file's text from its current position, "" for a file of 0
// bytes, and the table that text holds.
[[nodiscard]] base::Error readMetaText(base::File& meta, std::string& text);
[[nodiscard]] std::expected<MetaFile, base::Error> parseMeta(std::string_view text);

// The index as written: indented by two spaces, keys in byte order, one line feed at the end.
std::string encodeMeta(const MetaFile& meta);

// The size of the index once each of keys has an entry, at the longest it can be: the room
// that a write must be able to commit.
size_t metaRoom(const MetaFile& meta, const std::vector<std::string>& keys);
// The entry of key at its longest, for that room.
MetaEntry longestMetaEntry(const std::string& key);

// A replacement of dir/meta.json in two steps. Prepare makes the temporary file and writes
// room bytes into it before anything else changes, so that a full disk fails a write while
// it has changed nothing; Commit then writes the index over that room (which it fits when
// room was large enough), syncs it and renames the file over meta.json; the caller syncs the
// directory. The replacement gets the
// owner, group and mode of the meta.json it replaces, so that it stays writable by whoever
// could write it before. Dropped without a Commit, the temporary file is removed and the
// previous index stays.
class PendingMeta {
 public:
  [[nodiscard]] static std::expected<PendingMeta, base::Error> Prepare(base::FileSystem& fs, const std::string& dir,
                                                                       size_t room);
  PendingMeta(PendingMeta&&) = default;
  ~PendingMeta();
  base::Error Commit(const MetaFile& meta);
  // Commit of the text that write puts into the temporary file from its start on, where the
  // file is then cut. write's error is written after "failed to write meta file: ".
  base::Error Commit(const std::function<base::Error(base::Writer&)>& write);

 private:
  PendingMeta(base::FileSystem& fs, std::string path) : fs_(&fs), path_(std::move(path)), tmp_(path_ + "_tmp") {}
  base::Error WriteAt0(const std::function<base::Error(base::Writer&)>& write);

  base::FileSystem* fs_;
  std::string path_, tmp_;
  std::unique_ptr<base::File> file_;
};

// Replaces dir/meta.json with the whole index in one rename, so that a crash or a failed
// write leaves the previous index in place rather than a half-written one that no later run
// could parse. The caller holds the directory lock, and syncs the directory.
base::Error saveMeta(base::FileSystem& fs, const std::string& dir, const MetaFile& meta);

}  // namespace dropslot
