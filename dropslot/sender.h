// A Sender writes what one command was given into the gateway directory.
#pragma once

#include <string>

#include "base/big_buffer.h"
#include "base/error.h"
#include "base/fs/filesystem.h"
#include "dropslot/config.h"

namespace dropslot {

class Sender {
 public:
  virtual ~Sender() = default;
  // Runs while the caller holds the directory lock.
  virtual base::Error Send(const MessageGatewayConfig& config, base::FileSystem& fs) = 0;
};

// "send": one message, its payload the base64-decoded Data, stored as it is.
struct MessageSender : Sender {
  std::string Method, Producer;
  base::BigBuffer Data;
  base::Error Send(const MessageGatewayConfig& config, base::FileSystem& fs) override;

 private:
  base::Error SendLocked(const MessageGatewayConfig& config, base::FileSystem& fs);
};

// "send-many": a batch, the base64-decoded Data being a JSON array of messages.
struct MessagesSender : Sender {
  std::string Producer;
  base::BigBuffer Data;
  base::Error Send(const MessageGatewayConfig& config, base::FileSystem& fs) override;

 private:
  base::Error SendLocked(const MessageGatewayConfig& config, base::FileSystem& fs);
};

}  // namespace dropslot
