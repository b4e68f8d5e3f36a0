#include "dropslot/interrupted_append.h"

#include <algorithm>
#include <array>
#include <span>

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

enum class FrameAt {
  kWhole,
  kTorn,   // the start of a frame that the file ends inside
  kOther,  // no frame of the gateway's
};

// What starts at offset in a file of size bytes; next is where a whole frame ends.
[[nodiscard]] std::expected<FrameAt, base::Error> frameAt(base::File& file, int64_t offset, int64_t size,
                                                          int64_t& next) {
  std::array<char, fgw::FrameHeaderSize> head{};
  const auto present = static_cast<size_t>(std::min(size - offset, static_cast<int64_t>(head.size())));
  if (auto at = file.Seek(offset, base::Whence::kStart); !at) return std::unexpected(at.error());
  base::IoResult r = base::ReadFull(file, std::span(head).first(present));
  if (r.err) return std::unexpected(r.err);
  if (head[0] != fgw::FrameMarker) return FrameAt::kOther;
  if (present < head.size()) return FrameAt::kTorn;
  // No writer of the gateway's gives a frame a longer payload: such a length is damage, and
  // taken for a torn frame it would have the records after it cut off.
  const uint32_t length = fgw::DecodeBigEndian32(head.data() + 1);
  if (head[5] != fgw::FrameMarker || length > fgw::MaxDataSize) return FrameAt::kOther;
  next = offset + static_cast<int64_t>(head.size()) + length;
  return next <= size ? FrameAt::kWhole : FrameAt::kTorn;
}

// Whether the file holds only zero bytes from offset on.
[[nodiscard]] std::expected<bool, base::Error> zerosFrom(base::File& file, int64_t offset) {
  if (auto at = file.Seek(offset, base::Whence::kStart); !at) return std::unexpected(at.error());
  std::array<char, 64 << 10> block;
  for (;;) {
    base::IoResult r = file.Read(block);
    if (base::Is(r.err, base::ErrEOF)) return true;
    if (r.err) return std::unexpected(r.err);
    if (std::any_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(r.n), [](char c) { return c != 0; }))
      return false;
  }
}

// Counts the frames of file, of size bytes, and finds out whether what follows them may go.
[[nodiscard]] std::expected<Recounted, base::Error> countFrames(base::File& file, int64_t size, int64_t& end) {
  auto offset = firstFrame(file);
  if (!offset) return std::unexpected(offset.error());
  Recounted found;
  for (int64_t next = 0;; *offset = next, ++found.frames) {
    auto at = frameAt(file, *offset, size, next);
    if (!at) return std::unexpected(at.error());
    if (*at == FrameAt::kWhole) continue;
    end = *offset;
    if (*at == FrameAt::kTorn || end >= size) return found;
    auto zeros = zerosFrom(file, end);
    if (!zeros) return std::unexpected(zeros.error());
    found.damaged = !*zeros;
    return found;
  }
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

bool shorterThanCounted(int64_t size, const MetaEntry& entry) {
  // The shortest header there can be, and records without payload.
  constexpr auto kLeastHeader = static_cast<int64_t>(fgw::kHeaderSizeLength) + 1;
  constexpr auto kLeastFrame = static_cast<int64_t>(fgw::FrameHeaderSize);
  return entry.ObjectsInFile > 0 && size < kLeastHeader + std::min(entry.ObjectsInFile, int64_t{1} << 40) * kLeastFrame;
}

[[nodiscard]] std::expected<Recounted, base::Error> recountFrames(base::FileSystem& fs, base::File& appending) {
  const std::string& path = appending.Path();
  auto file = fs.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
  if (!file) return std::unexpected(file.error());
  auto info = (*file)->Stat();
  if (!info) return std::unexpected(info.error());
  int64_t end = info->size;
  auto found = countFrames(**file, info->size, end);
  if (!found) return std::unexpected(base::Errorf("read %s: %w", path, found.error()));
  (*file)->Close().IgnoreError();
  if (!found->damaged && end < info->size) {
    if (base::Error err = appending.Truncate(end)) return std::unexpected(err);
  }
  return found;
}

}  // namespace dropslot
