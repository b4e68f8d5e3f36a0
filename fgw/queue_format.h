// The queue file format, shared by the writer (the gateway) and every reader (the inspector
// and the outside consumer).
//
// A queue file is a length-prefixed header followed by record frames, back to back:
//
//   offset 0      4 bytes  header length H, unsigned big-endian; readers accept 1 <= H <= 32
//   offset 4      H bytes  FQueueHeader (fgw.proto) in protobuf binary encoding
//   offset 4 + H  frames up to the end of the file; no trailer, index or checksum
//
// A record frame:
//
//   +--------+-----------------+--------+-----------------+
//   | 0x7E   | length L (4 B,  | 0x7E   | payload (L B)   |
//   | marker | big-endian)     | marker | opaque          |
//   +--------+-----------------+--------+-----------------+
//
// so the payload "abc" is stored as 7E 00 00 00 03 7E 61 62 63 and an empty payload as
// 7E 00 00 00 00 7E. Each frame reaches the file in one write on a file opened for appending,
// so a reader racing the writer sees whole frames and at most one torn frame at the end.
//
// The name of a queue file is source "." destination "." method "." uuid ".log", with the
// uuid a random version-4 UUID in lowercase hex; while being created it exists under that
// path with "_tmp" appended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace fgw {

inline constexpr char FrameMarker = 0x7E;
inline constexpr size_t FrameHeaderSize = 6;       // marker, 4-byte length, marker
inline constexpr uint32_t MaxDataSize = 10485760;  // largest payload: 10 MiB

inline constexpr size_t kHeaderSizeLength = 4;  // the length prefix before the header
inline constexpr int32_t kMinHeaderSize = 1;
inline constexpr int32_t kMaxHeaderSize = 32;

inline constexpr uint32_t kMaxRecordCount = 1000;                     // largest maxCount
inline constexpr std::chrono::seconds kMaxTimeToLive{3600};           // checked when building
inline constexpr std::chrono::seconds kOutdateFutureTolerance{3600};  // checked when reading

inline constexpr uint32_t kFileMode = 0644;
inline constexpr char kTempSuffix[] = "_tmp";

// Both length fields are 4-byte big-endian integers.
inline void EncodeBigEndian32(char* out, uint32_t value) {
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
}

inline uint32_t DecodeBigEndian32(const char* in) {
  auto byte = [in](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(in[i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace fgw
