#include "dropslot/interrupted_append.h"

#include <array>

#include "base/format.h"
#include "base/path.h"
#include "fgw/queue_format.h"

namespace dropslot {
namespace {

// No write after the creation can give a file this time: the clock that stamps writes lags
// the one the creation time was read from by less than a second.
constexpr int64_t kCountedBeforeCreation = 2;

// Where the frames of a file whose header was checked begin.
[[nodiscard]] std::expected<int64_t, base::Error> firstFrame(base::File& file) {
  std::array<char, fgw::kHeaderSizeLength> prefix;
  base::IoResult r = base::ReadFull(file, prefix);
  if (r.err) return std::unexpected(r.err);
  return static_cast<int64_t>(fgw::kHeaderSizeLength) + fgw::DecodeBigEndian32(prefix.data());
}

// Whether a whole frame starts at offset in a file of size bytes.
[[nodiscard]] std::expected<bool, base::Error> wholeFrameAt(base::File& file, int64_t offset, int64_t size,
                                                            int64_t& next) {
  std::array<char, fgw::FrameHeaderSize> head;
  if (size - offset < static_cast<int64_t>(head.size())) return false;
  if (auto at = file.Seek(offset, base::Whence::kStart); !at) return std::unexpected(at.error());
  base::IoResult r = base::ReadFull(file, head);
  if (r.err) return std::unexpected(r.err);
  if (head[0] != fgw::FrameMarker || head[5] != fgw::FrameMarker) return false;
  const uint32_t length = fgw::DecodeBigEndian32(head.data() + 1);
  next = offset + static_cast<int64_t>(head.size()) + length;
  return length <= fgw::MaxDataSize && next <= size;
}

}  // namespace

bool mayHoldUncounted(const base::FileInfo& info, const MetaEntry& entry) {
  return info.mtime_unix != entry.CreationTime - kCountedBeforeCreation;
}

void markCounted(base::FileSystem& fs, const std::string& dir, const MetaEntry& entry) {
  // An entry that no creation time of the gateway's own could give (a hand-made one) is left
  // unmarked rather than dated before 1970.
  if (entry.FileName.empty() || entry.CreationTime <= kCountedBeforeCreation) return;
  fs.SetModTime(base::JoinPath(dir, entry.FileName), entry.CreationTime - kCountedBeforeCreation).IgnoreError();
}

[[nodiscard]] std::expected<int64_t, base::Error> recountFrames(base::FileSystem& fs, base::File& appending) {
  const std::string& path = appending.Path();
  auto file = fs.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
  if (!file) return std::unexpected(file.error());
  auto info = (*file)->Stat();
  if (!info) return std::unexpected(info.error());
  auto offset = firstFrame(**file);
  if (!offset) return std::unexpected(base::Errorf("read %s: %w", path, offset.error()));
  int64_t frames = 0;
  for (int64_t next = 0;; *offset = next, ++frames) {
    auto whole = wholeFrameAt(**file, *offset, info->size, next);
    if (!whole) return std::unexpected(base::Errorf("read %s: %w", path, whole.error()));
    if (!*whole) break;
  }
  (*file)->Close().IgnoreError();
  if (*offset < info->size) {
    if (base::Error err = appending.Truncate(*offset)) return std::unexpected(err);
  }
  return frames;
}

}  // namespace dropslot
