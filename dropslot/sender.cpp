#include "dropslot/sender.h"

#include <functional>
#include <new>

#include "base/base64.h"
#include "base/format.h"
#include "dropslot/batch_write.h"
#include "dropslot/out_of_memory.h"
#include "dropslot/single_write.h"

namespace dropslot {

namespace {

// An allocation that fails unwinds the write: the temporary index is removed on the way, the
// queue files hold only whole frames (each reaches its file in one write) and the index is
// the one loaded.
base::Error sendWithin(const std::function<base::Error()>& send) {
  try {
    return send();
  } catch (const std::bad_alloc&) {
    return base::Errorf("message can not be sent: %w", ErrOutOfMemory);
  }
}

}  // namespace

base::Error MessageSender::Send(const MessageGatewayConfig& config, base::FileSystem& fs) {
  return sendWithin([&] { return SendLocked(config, fs); });
}

base::Error MessagesSender::Send(const MessageGatewayConfig& config, base::FileSystem& fs) {
  return sendWithin([&] { return SendLocked(config, fs); });
}

base::Error MessageSender::SendLocked(const MessageGatewayConfig& config, base::FileSystem& fs) {
  // Decoded over its base64 text, and framed there: a message of many megabytes has one copy.
  if (base::Error err = base::DecodeBase64InPlace(Data)) return base::Errorf("failed to decode base64: %w", err);
  Data.ShrinkToFit();
  if (base::Error err = WriteMessage(fs, config.Dir, Producer, Method, std::move(Data))) {
    return base::Errorf("message can not be sent: %w", err);
  }
  return {};
}

base::Error MessagesSender::SendLocked(const MessageGatewayConfig& config, base::FileSystem& fs) {
  // A batch can be large: it is decoded over its base64 text, so that there is one copy of it.
  if (base::Error err = base::DecodeBase64InPlace(Data)) return base::Errorf("failed to decode base64: %w", err);
  Data.ShrinkToFit();
  if (base::Error err = WriteMessages(fs, config.Dir, Producer, Data)) {
    return base::Errorf("message can not be sent: %w", err);
  }
  return {};
}

}  // namespace dropslot
