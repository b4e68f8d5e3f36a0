#include "fgw/cmd/queue_census.h"

#include <algorithm>

#include "base/format.h"
#include "fgw/queue_format.h"

namespace spoolpeek {
namespace {

constexpr size_t kReadSize = 64 * 1024;

// The file's bytes from at on, as far as the window that the last read took holds them;
// a new window is read from at when it does not hold n of them.
class Window {
 public:
  Window(base::File& file, int64_t size, std::string& scratch) : file_(file), size_(size), buf_(scratch) {
    if (buf_.size() < kReadSize) buf_.resize(kReadSize);
  }

  // At least n bytes (n <= kReadSize) from at on, fewer only where the file ends before.
  std::expected<std::string_view, base::Error> Get(int64_t at, size_t n) {
    const int64_t end = start_ + static_cast<int64_t>(filled_);
    if (at >= start_ && at + static_cast<int64_t>(n) <= end) {
      return std::string_view(buf_.data() + (at - start_), static_cast<size_t>(end - at));
    }
    // A window that goes on right after this one needs no seek: the file is there already.
    if (at != end) {
      auto moved = file_.Seek(at, base::Whence::kStart);
      if (!moved) return std::unexpected(moved.error());
    }
    start_ = at;
    // One read takes what is there (a short read of a regular file is its end); only one
    // that stops short of the size known from the file's status is followed by more.
    const size_t expected = static_cast<size_t>(std::clamp<int64_t>(size_ - at, 1, kReadSize));
    base::IoResult r = file_.Read({buf_.data(), expected});
    if (!r.err && r.n < expected) {
      base::IoResult rest = base::ReadFull(file_, {buf_.data() + r.n, expected - r.n});
      r = {r.n + rest.n, rest.err};
    }
    filled_ = r.n;
    if (r.err && !base::Is(r.err, base::ErrEOF) && !base::Is(r.err, base::ErrUnexpectedEOF)) {
      return std::unexpected(r.err);
    }
    return std::string_view(buf_.data(), filled_);
  }

 private:
  base::File& file_;
  int64_t size_;
  std::string& buf_;
  int64_t start_ = 0;
  size_t filled_ = 0;
};

}  // namespace

std::expected<QueueCensus, base::Error> countQueueFile(base::File& file, std::string& scratch,
                                                       std::optional<int64_t> position, fgw::Clock clock) {
  auto info = file.Stat();
  if (!info) return std::unexpected(info.error());
  const int64_t size = info->size;
  Window window(file, size, scratch);
  auto head = window.Get(0, kReadSize);
  if (!head) return std::unexpected(head.error());

  QueueCensus census;
  base::StringReader header_bytes(*head);
  auto header = fgw::ReadHeader(header_bytes, file.Path(), clock);
  if (!header) return std::unexpected(header.error());
  census.header = *header;
  census.first_frame = fgw::kHeaderSizeLength + fgw::DecodeBigEndian32(head->data());

  int64_t at = census.first_frame;
  std::string_view view;  // the file's bytes from view_start on, as the last read took them
  int64_t view_start = 0;
  for (;;) {
    if (position && *position == at) census.records_from_position = census.records;
    if (at == size) break;
    if (size - at < static_cast<int64_t>(fgw::FrameHeaderSize)) {
      census.stopped = base::Sprintf("torn frame at offset %d", at);
      break;
    }
    if (at < view_start || at - view_start + fgw::FrameHeaderSize > view.size()) {
      auto read = window.Get(at, fgw::FrameHeaderSize);
      if (!read) return std::unexpected(read.error());
      view = *read;
      view_start = at;
      if (view.size() < fgw::FrameHeaderSize) {  // the file was cut while it was counted
        census.stopped = base::Sprintf("torn frame at offset %d", at);
        break;
      }
    }
    const char* f = view.data() + (at - view_start);
    if (f[0] != fgw::FrameMarker || f[5] != fgw::FrameMarker) {
      census.stopped = base::Sprintf("damaged frame at offset %d: no frame markers", at);
      break;
    }
    const uint32_t length = fgw::DecodeBigEndian32(f + 1);
    if (length > fgw::MaxDataSize) {
      census.stopped = base::Sprintf("damaged frame at offset %d: size %d exceeds the limit %d", at, length,
                                     fgw::MaxDataSize);
      break;
    }
    const int64_t next = at + static_cast<int64_t>(fgw::FrameHeaderSize + length);
    if (next > size) {
      census.stopped = base::Sprintf("torn frame at offset %d", at);
      break;
    }
    ++census.records;
    at = next;
  }
  census.bytes = at - census.first_frame;
  if (census.records_from_position) *census.records_from_position = census.records - *census.records_from_position;
  return census;
}

}  // namespace spoolpeek
