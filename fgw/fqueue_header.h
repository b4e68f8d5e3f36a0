// The message FQueueHeader of fgw.proto in the protobuf binary encoding, written by hand:
// four scalar fields do not need a runtime whose start-up (iostreams, its own registries)
// cost every run of the gateway more than its work. fgw.proto stays the format's contract;
// the tests hold this encoding to protoc's and the parser to protobuf's generated one.
#pragma once

#include <cstdint>
#include <string>

namespace fgw {

class FQueueHeader {
 public:
  int32_t version() const { return version_; }
  uint32_t maxcount() const { return maxcount_; }
  int64_t createdtime() const { return createdtime_; }
  int64_t outdatetime() const { return outdatetime_; }
  void set_version(int32_t v) { version_ = v; }
  void set_maxcount(uint32_t v) { maxcount_ = v; }
  void set_createdtime(int64_t v) { createdtime_ = v; }
  void set_outdatetime(int64_t v) { outdatetime_ = v; }

  // The proto3 encoding: fields in number order, those at zero left out.
  std::string SerializeAsString() const;
  bool SerializeToString(std::string* out) const;
  // Reads a proto3 encoding as protobuf's parser does: any field order, the last of a repeated
  // field wins, unknown fields and known ones of another wire type are skipped (groups
  // included). False for an encoding that is cut short or malformed.
  bool ParseFromArray(const void* data, int size);

 private:
  int32_t version_ = 0;
  uint32_t maxcount_ = 0;
  int64_t createdtime_ = 0;
  int64_t outdatetime_ = 0;
};

}  // namespace fgw
