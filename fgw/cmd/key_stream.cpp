#include "fgw/cmd/key_stream.h"

#include "base/path.h"
#include "dropslot/meta.h"
#include "fgw/fqueue.h"

namespace spoolpeek {

std::string producerOf(const std::string& name) { return name.substr(0, name.find('.', 1)); }

StreamKey keyOf(const std::string& path) {
  auto queue = fgw::OpenFQueue(path);
  if (!queue) return {base::DirName(path), "", ""};
  return {base::DirName(path), producerOf(queue->Name()), queue->Method()};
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
  return base::JoinPath(key.dir, entry->second.FileName);
}

}  // namespace spoolpeek
