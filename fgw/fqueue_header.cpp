#include "fgw/fqueue_header.h"

#include <string_view>

namespace fgw {
namespace {

enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kStartGroup = 3, kEndGroup = 4, kFixed32 = 5 };

// Field numbers of fgw.proto.
constexpr uint32_t kVersion = 1, kMaxCount = 10, kCreatedTime = 20, kOutdateTime = 21;

// protobuf's own bound on nested groups.
constexpr int kMaxGroupDepth = 100;

void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void PutField(std::string& out, uint32_t number, uint64_t value) {
  if (value == 0) return;
  PutVarint(out, uint64_t{number} << 3 | kVarint);
  PutVarint(out, value);
}

class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  bool AtEnd() const { return pos_ == in_.size(); }

  // At most ten bytes; the bits beyond 64 are dropped, as protobuf does.
  bool Varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (pos_ == in_.size()) return false;
      const auto byte = static_cast<uint8_t>(in_[pos_++]);
      if (shift < 64) v |= uint64_t{byte & 0x7Fu} << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  // A tag is a varint of at most five bytes, of which the low 32 bits count, with a field
  // number of at least 1.
  bool Tag(uint32_t& number, int& wire) {
    uint32_t tag = 0;
    for (int shift = 0;; shift += 7) {
      if (shift == 35 || pos_ == in_.size()) return false;
      const auto byte = static_cast<uint8_t>(in_[pos_++]);
      tag |= static_cast<uint32_t>(byte & 0x7Fu) << shift;
      if ((byte & 0x80) == 0) break;
    }
    if ((tag >> 3) == 0) return false;
    number = tag >> 3;
    wire = static_cast<int>(tag & 7);
    return true;
  }

  bool Skip(size_t n) {
    if (in_.size() - pos_ < n) return false;
    pos_ += n;
    return true;
  }

  // Skips the value of a field that the message does not know.
  bool SkipField(uint32_t number, int wire, int depth) {
    uint64_t v;
    switch (wire) {
      case kVarint:
        return Varint(v);
      case kFixed64:
        return Skip(8);
      case kFixed32:
        return Skip(4);
      case kLengthDelimited:
        return Varint(v) && v <= INT32_MAX && Skip(static_cast<size_t>(v));
      case kStartGroup:
        return SkipGroup(number, depth + 1);
      default:  // an end of group where none began, or wire type 6 or 7
        return false;
    }
  }

 private:
  bool SkipGroup(uint32_t number, int depth) {
    if (depth > kMaxGroupDepth) return false;
    for (;;) {
      uint32_t inner;
      int wire;
      if (!Tag(inner, wire)) return false;
      if (wire == kEndGroup) return inner == number;
      if (!SkipField(inner, wire, depth)) return false;
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

std::string FQueueHeader::SerializeAsString() const {
  std::string out;
  // A negative int32 is written as its 64-bit sign extension, ten bytes.
  PutField(out, kVersion, static_cast<uint64_t>(static_cast<int64_t>(version_)));
  PutField(out, kMaxCount, maxcount_);
  PutField(out, kCreatedTime, static_cast<uint64_t>(createdtime_));
  PutField(out, kOutdateTime, static_cast<uint64_t>(outdatetime_));
  return out;
}

bool FQueueHeader::SerializeToString(std::string* out) const {
  *out = SerializeAsString();
  return true;
}

bool FQueueHeader::ParseFromArray(const void* data, int size) {
  *this = FQueueHeader();
  if (size < 0) return false;
  Decoder in(std::string_view(static_cast<const char*>(data), static_cast<size_t>(size)));
  while (!in.AtEnd()) {
    uint32_t number;
    int wire;
    if (!in.Tag(number, wire)) return false;
    const bool known = wire == kVarint &&
                       (number == kVersion || number == kMaxCount || number == kCreatedTime || number == kOutdateTime);
    if (!known) {
      if (!in.SkipField(number, wire, 0)) return false;
      continue;
    }
    uint64_t v;
    if (!in.Varint(v)) return false;
    switch (number) {
      case kVersion:
        version_ = static_cast<int32_t>(v);
        break;
      case kMaxCount:
        maxcount_ = static_cast<uint32_t>(v);
        break;
      case kCreatedTime:
        createdtime_ = static_cast<int64_t>(v);
        break;
      default:
        outdatetime_ = static_cast<int64_t>(v);
        break;
    }
  }
  return true;
}

}  // namespace fgw
