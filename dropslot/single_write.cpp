#include "dropslot/single_write.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "dropslot/interrupted_append.h"
#include "dropslot/meta_update.h"
#include "dropslot/queue_writer.h"
#include "fgw/queue_format.h"

namespace dropslot {
namespace {

// Frames of payloads up to 1018 bytes are assembled here without an allocation.
std::array<char, 1024> scratch;

// The frame of the payload: in scratch when it fits, else around the payload in its own
// buffer, so that a payload of many megabytes is not copied into a second one.
std::span<char> frameOf(base::BigBuffer& payload) {
  const size_t length = payload.size();
  const size_t frame_size = fgw::FrameHeaderSize + length;
  if (frame_size <= scratch.size()) {
    std::copy_n(payload.data(), length, scratch.data() + fgw::FrameHeaderSize);
    return {scratch.data(), frame_size};
  }
  payload.Resize(frame_size);
  std::memmove(payload.data() + fgw::FrameHeaderSize, payload.data(), length);
  return {payload.data(), frame_size};
}

}  // namespace

base::Error WriteMessage(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                         std::string_view method, base::BigBuffer payload) {
  const std::string key = metaKey(producer, method);
  auto update = MetaUpdate::BeginForKey(fs, dir, key);
  if (!update) return update.error();
  MetaFile& meta = update->table();

  if (base::Error err = update->PrepareOneRecord(key)) return err;
  auto recorded = meta.Files.find(key);
  QueueWriter writer = QueueWriter::ForMessage(fs, dir, std::string(producer), std::string(method),
                                               recorded != meta.Files.end() ? &recorded->second : nullptr);
  if (base::Error err = writer.Open()) return err;
  // The entry as it is to be once the record is there: a recount or a new file may have
  // changed more than its digits, and the replacement that then needs is made first.
  MetaEntry& entry = meta.Files[key];
  entry = writer.durable();
  ++entry.ObjectsInFile;
  if (base::Error err = update->PrepareReplacement()) return err;
  if (base::Error err = writer.WriteOne(frameOf(payload))) return err;
  entry = writer.durable();
  if (base::Error err = update->Commit(writer.madeFile())) return err;
  markCounted(fs, dir, writer.durable());
  return {};
}

}  // namespace dropslot
