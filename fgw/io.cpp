/*
 * Frames of a queue file: a marker byte, a 4-byte big-endian payload length, a second marker, then
 * the payload. WriteFqueueData copies a payload into the scratch span or its own buffer and passes
 * the frame to WriteFqueueFrame, which fills in the header and writes it at once. BeginFqueueFrame
 * and EndFqueueFrame build frames in a string by reserving the header first and filling it in
 * after the payload is appended. ReadFqueueData reads the header, checks the markers and
 * MaxDataSize, and reads the payload in growing steps.
 */
#include "fgw/io.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/format.h"
#include "fgw/errors.h"

namespace fgw {

namespace {

// Wraps ErrInvalidMessageSize, so callers can test for it with base::Is.
base::Error SizeError(size_t length) {
  return base::Errorf("data size %d exceeds maximum %d: %w", length, MaxDataSize, ErrInvalidMessageSize);
}

void PutFrameHeader(char* frame, size_t length) {
  frame[0] = FrameMarker;
  EncodeBigEndian32(frame + 1, static_cast<uint32_t>(length));
  frame[5] = FrameMarker;
}

// The payload grows as its bytes arrive, from this size on and doubling, so that a length
// field that claims more than the file holds (a damaged frame, a writer still at work) costs
// no more memory than the bytes that are there.
constexpr size_t kFirstPayloadStep = 64 * 1024;

// Reads length bytes into payload; the outcome as ReadFull gives it for the whole payload.
base::IoResult ReadPayload(base::Reader& r, std::string& payload, size_t length) {
  size_t got = 0;
  while (got < length) {
    // For a 200000-byte payload the sizes go 65536, then 131072, then 200000.
    payload.resize(std::min<size_t>(length, std::max(kFirstPayloadStep, 2 * got)));
    base::IoResult part = base::ReadFull(r, {payload.data() + got, payload.size() - got});
    got += part.n;
    if (part.err) {
      // ErrEOF stays only when no payload byte arrived; a payload cut partway through becomes
      // ErrUnexpectedEOF.
      if (got > 0 && base::Is(part.err, base::ErrEOF)) part.err = base::ErrUnexpectedEOF;
      return {got, part.err};
    }
  }
  return {got, {}};
}

}  // namespace

const base::Error ErrOutOfMemory = base::Error::New("out of memory");

base::Error WriteFqueueData(base::Writer& w, std::span<char> scratch, std::string_view payload) {
  const size_t length = payload.size();
  if (length > MaxDataSize) return SizeError(length);
  const size_t frame_size = FrameHeaderSize + length;
  std::unique_ptr<char[]> own;
  char* frame = scratch.data();
  if (scratch.size() < frame_size) {
    // Used only when the scratch cannot hold header and payload. The header bytes are left unset
    // here because WriteFqueueFrame writes them.
    own = std::make_unique_for_overwrite<char[]>(frame_size);
    frame = own.get();
  }
  std::ranges::copy(payload, frame + FrameHeaderSize);
  return WriteFqueueFrame(w, {frame, frame_size});
}

base::Error WriteFqueueFrame(base::Writer& w, std::span<char> frame) {
  const size_t length = frame.size() - FrameHeaderSize;
  if (length > MaxDataSize) return SizeError(length);
  PutFrameHeader(frame.data(), length);
  base::IoResult r = w.Write({frame.data(), frame.size()});
  if (r.err) return r.err;
  // A short write without an error is still a failure.
  if (r.n < frame.size()) return base::ErrUnexpectedEOF;
  return {};
}

// Returns where the frame starts, to be passed to EndFqueueFrame after the payload has been
// appended to out.
size_t BeginFqueueFrame(std::string& out) {
  const size_t begin = out.size();
  out.append(FrameHeaderSize, '\0');
  return begin;
}

base::Error EndFqueueFrame(std::string& out, size_t begin) {
  const size_t length = out.size() - begin - FrameHeaderSize;
  if (length > MaxDataSize) {
    // An oversized frame is cut off, leaving out with only the earlier whole frames.
    out.resize(begin);
    return SizeError(length);
  }
  PutFrameHeader(out.data() + begin, length);
  return {};
}

ReadResult ReadFqueueData(base::Reader& r, std::span<char, FrameHeaderSize> frame, std::string payload) {
  payload.clear();
  base::IoResult head = base::ReadFull(r, frame);
  if (head.err) return {std::move(payload), 0, head.err};
  // A marker mismatch is reported like a torn frame, with the 6 header bytes counted as consumed.
  if (frame[0] != FrameMarker || frame[5] != FrameMarker) {
    return {std::move(payload), FrameHeaderSize, base::ErrUnexpectedEOF};
  }
  const uint32_t length = DecodeBigEndian32(frame.data() + 1);
  if (length > MaxDataSize) {
    return {std::move(payload), FrameHeaderSize,
            base::Errorf("size %d exceeds the limit %d: %w", length, MaxDataSize, ErrInvalidMessageSize)};
  }
  base::IoResult body;
  // A failed allocation while the payload grows becomes an error wrapping ErrOutOfMemory, not an
  // exception.
  try {
    body = ReadPayload(r, payload, length);
  } catch (const std::bad_alloc&) {
    body.err = base::Errorf("failed to read a payload of %d bytes: %w", length, ErrOutOfMemory);
  }
  if (body.err) {
    // No partial payload is returned. The consumed count lets a caller seek back over the bytes
    // read and retry the frame later.
    payload.clear();
    return {std::move(payload), static_cast<int64_t>(FrameHeaderSize + body.n), body.err};
  }
  return {std::move(payload), static_cast<int64_t>(FrameHeaderSize + length), {}};
}

}  // namespace fgw
