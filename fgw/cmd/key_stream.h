// The records of one producer and method as the gateway writes them: into one current queue
// file after another, which the gateway's index (meta.json) names for the key in turn.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace spoolpeek {

struct StreamKey {
  std::string dir;  // the gateway directory
  std::string producer;
  std::string method;
  std::string dest;  // the middle part of the key's file names; not needed to find its current file

  std::string Text() const { return producer + "." + method; }
};

// The key of the queue file at path (absolute and clean, as fgw::OpenFQueue takes it): its
// directory, producer, method and destination.
StreamKey keyOf(const std::string& path);

// The producer of a queue file's name: its first part; a "." in the very first place
// belongs to it.
std::string producerOf(const std::string& name);

// The path of the file that the index names as the key's current one; nullopt when there is
// no index or it has no entry for the key. The index is opened only when it is a regular file
// itself: the directory may be shared.
[[nodiscard]] std::expected<std::optional<std::string>, base::Error> currentFileOf(base::FileSystem& fs,
                                                                                   const StreamKey& key);

// The names of the files in the key's directory that are named as its queue files are.
[[nodiscard]] std::expected<std::set<std::string>, base::Error> filesOf(base::FileSystem& fs, const StreamKey& key);

}  // namespace spoolpeek
