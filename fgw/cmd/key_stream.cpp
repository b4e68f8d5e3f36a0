/*
 * Finds the producer, method and destination a queue file belongs to, and reads the gateway's
 * index to find the file that is current for that key. It also lists the directory's files that
 * are named as the key's queue files. keyOf makes the key that currentFileOf and filesOf take, and
 * a path that does not open as a queue file gets empty producer, method and dest.
 */
#include "fgw/cmd/key_stream.h"

#include "base/format.h"
#include "base/path.h"
#include "dropslot/meta.h"
#include "fgw/fqueue.h"

namespace spoolpeek {

// The search starts at 1, so a leading "." stays in the producer: ".a.b" gives ".a". A name with
// no later dot gives npos, and substr keeps the whole name.
std::string producerOf(const std::string& name) { return name.substr(0, name.find('.', 1)); }

StreamKey keyOf(const std::string& path) {
  auto queue = fgw::OpenFQueue(path);
  if (!queue) return {base::DirName(path), "", "", ""};
  return {base::DirName(path), producerOf(queue->Name()), queue->Method(), queue->Dest()};
}

[[nodiscard]] std::expected<std::optional<std::string>, base::Error> currentFileOf(base::FileSystem& fs,
                                                                                   const StreamKey& key) {
  auto file = fs.OpenFile(base::JoinPath(key.dir, dropslot::kMetaFileName), base::kReadOnly | base::kRegularOnly, 0);
  if (!file) {
    if (base::Is(file.error(), base::ErrNotExist)) return std::nullopt;
    return std::unexpected(file.error());
  }
  auto meta = dropslot::loadMeta(**file);
  (*file)->Close().IgnoreError();
  if (!meta) return std::unexpected(meta.error());
  auto entry = meta->Files.find(dropslot::metaKey(key.producer, key.method));
  if (entry == meta->Files.end()) return std::nullopt;
  const std::string& name = entry->second.FileName;
  // The name is joined onto the key's directory, so a name with a slash, an empty name, "." or
  // ".." would not be a file of that directory and is refused.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::unexpected(base::Errorf("the entry of %s names %q, no file of the directory", key.Text(), name));
  }
  return base::JoinPath(key.dir, name);
}

[[nodiscard]] std::expected<std::set<std::string>, base::Error> filesOf(base::FileSystem& fs, const StreamKey& key) {
  auto names = fs.ReadDir(key.dir);
  if (!names) return std::unexpected(names.error());
  const std::string prefix = key.producer + "." + key.dest + "." + key.method + ".";
  std::set<std::string> files;
  for (std::string& name : *names) {
    // Exactly one more dot may follow the prefix, the one of ".log": "p.d.m.7.log" is taken,
    // "p.d.m.7.x.log" is not.
    if (name.starts_with(prefix) && name.ends_with(".log") && name.find('.', prefix.size()) == name.size() - 4) {
      files.insert(std::move(name));
    }
  }
  return files;
}

}  // namespace spoolpeek
