#include "dropslot/sender.h"

#include "base/base64.h"
#include "base/format.h"
#include "dropslot/write_message.h"

namespace dropslot {

base::Error MessageSender::Send(const MessageGatewayConfig& config, base::FileSystem& fs) {
  auto payload = base::DecodeBase64(Data);
  if (!payload) return base::Errorf("failed to decode base64: %w", payload.error());
  if (base::Error err = WriteMessage(fs, config.Dir, Producer, Method, *payload)) {
    return base::Errorf("message can not be sent: %w", err);
  }
  return {};
}

}  // namespace dropslot
