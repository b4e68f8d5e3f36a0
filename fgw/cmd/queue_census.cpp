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
  [[nodiscard]] std::expected<std::string_view, base::Error> Get(int64_t at, size_t n) {
    if (at >= start_ && at + static_cast<int64_t>(n) <= end()) return View(at);
    return Refill(at);
  }

 private:
  int64_t end() const { return start_ + static_cast<int64_t>(filled_); }
  std::string_view View(int64_t at) const { return {buf_.data() + (at - start_), static_cast<size_t>(end() - at)}; }

  [[nodiscard]] std::expected<std::string_view, base::Error> Refill(int64_t at) {
    // A window that goes on right after this one needs no seek: the file is there already.
    if (at != end()) {
      auto moved = file_.Seek(at, base::Whence::kStart);
      if (!moved) return std::unexpected(moved.error());
    }
    // One read takes what is there; only one that stops short of the size known from the
    // file's status is followed by more.
    const size_t expected = static_cast<size_t>(std::clamp<int64_t>(size_ - at, 1, kReadSize));
    base::IoResult r = file_.Read({buf_.data(), expected});
    if (!r.err && r.n < expected) {
      base::IoResult rest = base::ReadFull(file_, {buf_.data() + r.n, expected - r.n});
      r = {r.n + rest.n, rest.err};
    }
    if (r.err && !base::Is(r.err, base::ErrEOF) && !base::Is(r.err, base::ErrUnexpectedEOF)) {
      return std::unexpected(r.err);
    }
    start_ = at;
    filled_ = r.n;
    return View(at);
  }

  base::File& file_;
  int64_t size_;
  std::string& buf_;
  int64_t start_ = 0;
  size_t filled_ = 0;
};

// The offset after the whole frame that starts at at, given its first bytes (fewer than a
// frame header only where the file ends), or why there is none.
[[nodiscard]] std::expected<int64_t, std::string> frameEnd(std::string_view frame, int64_t at, int64_t size) {
  auto torn = [at] { return std::unexpected(base::Sprintf("torn frame at offset %d", at)); };
  if (frame.size() < fgw::FrameHeaderSize) return torn();
  if (frame[0] != fgw::FrameMarker || frame[5] != fgw::FrameMarker) {
    return std::unexpected(base::Sprintf("damaged frame at offset %d: no frame markers", at));
  }
  const uint32_t length = fgw::DecodeBigEndian32(frame.data() + 1);
  if (length > fgw::MaxDataSize) {
    return std::unexpected(
        base::Sprintf("damaged frame at offset %d: size %d exceeds the limit %d", at, length, fgw::MaxDataSize));
  }
  const int64_t end = at + static_cast<int64_t>(fgw::FrameHeaderSize + length);
  if (end > size) return torn();
  return end;
}

}  // namespace

[[nodiscard]] std::expected<QueueCensus, base::Error> countQueueFile(base::File& file, std::string& scratch,
                                                                     std::optional<int64_t> position,
                                                                     fgw::Clock clock) {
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
  for (;;) {
    if (position && *position == at) census.records_from_position = census.records;
    if (at == size) break;
    // Fewer bytes than a frame header only where the file ends, or was cut while counted.
    auto frame = window.Get(at, static_cast<size_t>(std::min<int64_t>(size - at, fgw::FrameHeaderSize)));
    if (!frame) return std::unexpected(frame.error());
    auto end = frameEnd(*frame, at, size);
    if (!end) {
      census.stopped = end.error();
      break;
    }
    ++census.records;
    at = *end;
  }
  census.bytes = at - census.first_frame;
  if (census.records_from_position) *census.records_from_position = census.records - *census.records_from_position;
  return census;
}

}  // namespace spoolpeek
