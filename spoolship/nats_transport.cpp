/*
 * Implements the Transport over a NATS JetStream connection. openNatsTransport makes a nonblocking
 * eventfd, builds the transport on it and starts a connection that the client library keeps
 * retrying in the background. The library's threads report connection changes and publish outcomes
 * by writing to that eventfd, which the caller waits on through WakeFd. TakeAcks then drains the
 * eventfd and takes the outcomes gathered under the mutex. Ready says why the connection is not up
 * and, once it is, finds or makes the stream a single time, and Publish sends each record
 * asynchronously under its message id.
 */
#include "spoolship/nats_transport.h"

#include <nats/nats.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "base/unique_fd.h"

namespace spoolship {
namespace {

constexpr char kMsgIdHeader[] = "Nats-Msg-Id";
constexpr int64_t kConnectTimeoutMs = 2000;
// The client library's own tries to reach the server: 100 ms, doubled after each failure up
// to 5 s, so that a server back after an outage is found within seconds and one away for a
// day costs a connect attempt every few seconds.
constexpr int64_t kFirstRetryMs = 100;
constexpr int64_t kLongestRetryMs = 5000;

// Prefers the library's last error text for the calling thread, which is more specific than the
// status, and falls back to the status text when that is empty.
base::Error natsError(const char* what, natsStatus status) {
  const char* text = nats_GetLastError(nullptr);
  return base::Errorf("%s: %s", what, text != nullptr && *text != '\0' ? text : natsStatus_GetText(status));
}

class NatsTransport : public Transport {
 public:
  NatsTransport(TransportSettings settings, base::UniqueFd wake)
      : settings_(std::move(settings)), wake_(std::move(wake)) {}

  // The context is destroyed before the connection it was made from, and the options last.
  ~NatsTransport() override {
    if (nc_ != nullptr) natsConnection_Close(nc_);
    jsCtx_Destroy(js_);
    natsConnection_Destroy(nc_);
    natsOptions_Destroy(opts_);
    // The library's threads call back into this object; none may be left when it goes.
    nats_CloseAndWait(kLongestRetryMs);
  }

  // Each option is set only while the earlier ones succeeded, so the first failing status is the
  // one reported. With retry on failed connect, a server that cannot be reached yet makes Connect
  // return NATS_NOT_YET_CONNECTED, which counts as started. The same callback is used for the
  // first connect, disconnects and reconnects so that each of them wakes the caller.
  base::Error Start() {
    natsStatus s = natsOptions_Create(&opts_);
    if (s == NATS_OK) s = natsOptions_SetURL(opts_, settings_.url.c_str());
    if (s == NATS_OK) s = natsOptions_SetTimeout(opts_, kConnectTimeoutMs);
    if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts_, -1);
    if (s == NATS_OK) s = natsOptions_SetCustomReconnectDelay(opts_, &RetryDelay, nullptr);
    if (s == NATS_OK) s = natsOptions_SetRetryOnFailedConnect(opts_, true, &OnConnection, this);
    if (s == NATS_OK) s = natsOptions_SetDisconnectedCB(opts_, &OnConnection, this);
    if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts_, &OnConnection, this);
    if (s != NATS_OK) return natsError("failed to set up the connection", s);
    s = natsConnection_Connect(&nc_, opts_);
    if (s != NATS_OK && s != NATS_NOT_YET_CONNECTED) {
      return natsError(base::Sprintf("failed to connect to %s", redactUrl(settings_.url)).c_str(), s);
    }
    jsOptions jo;
    jsOptions_Init(&jo);
    // Bounds how many publishes the library holds unacknowledged at once.
    jo.PublishAsync.MaxPending = settings_.max_in_flight;
    jo.PublishAsync.AckHandler = &OnAck;
    jo.PublishAsync.AckHandlerClosure = this;
    s = natsConnection_JetStream(&js_, nc_, &jo);
    if (s != NATS_OK) return natsError("failed to set up JetStream", s);
    return {};
  }

  int WakeFd() const override { return wake_.get(); }

  base::Error Ready() override {
    if (natsConnection_Status(nc_) != NATS_CONN_STATUS_CONNECTED) {
      const char* text = nullptr;
      natsStatus s = natsConnection_GetLastError(nc_, &text);
      return base::Errorf("not connected to %s: %s", redactUrl(settings_.url),
                          text != nullptr && *text != '\0' ? text : natsStatus_GetText(s));
    }
    // The stream is looked up only on the first connected call; later calls check only the
    // connection.
    if (stream_ready_) return {};
    if (base::Error err = EnsureStream()) return err;
    stream_ready_ = true;
    return {};
  }

  base::Error Publish(const Message& msg) override {
    natsMsg* m = nullptr;
    natsStatus s =
        natsMsg_Create(&m, msg.subject.c_str(), nullptr, msg.payload.data(), static_cast<int>(msg.payload.size()));
    // OnAck reads this header back to tell the caller which message the outcome belongs to.
    if (s == NATS_OK) s = natsMsgHeader_Set(m, kMsgIdHeader, msg.id.c_str());
    for (const auto& [name, value] : msg.headers) {
      if (s == NATS_OK) s = natsMsgHeader_Set(m, name.c_str(), value.c_str());
    }
    if (s == NATS_OK) {
      jsPubOptions po;
      jsPubOptions_Init(&po);
      // Milliseconds the library waits for the broker's acknowledgement before it reports the
      // publish as failed through OnAck.
      po.MaxWait = settings_.ack_wait.count();
      s = js_PublishMsgAsync(js_, &m, &po);  // takes the message on success
    }
    // Frees the message when a step before or during the publish failed; after a successful
    // publish the library has taken it.
    natsMsg_Destroy(m);
    if (s != NATS_OK) return natsError(base::Sprintf("failed to publish to %s", msg.subject).c_str(), s);
    return {};
  }

  std::vector<Ack> TakeAcks() override {
    uint64_t count;
    // The eventfd is nonblocking, so this returns at once when no wake-up is pending; reading it
    // resets its counter to zero.
    while (::read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    return std::exchange(acks_, {});
  }

 private:
  base::Error EnsureStream() {
    jsStreamInfo* info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = js_GetStreamInfo(&info, js_, settings_.stream.c_str(), nullptr, &code);
    jsStreamInfo_Destroy(info);
    if (s == NATS_OK) return {};
    // A missing stream may show up as the status or as the JetStream error code; any other failure
    // is reported as it is.
    if (s != NATS_NOT_FOUND && code != JSStreamNotFoundErr) {
      return natsError(base::Sprintf("failed to look up stream %s", settings_.stream).c_str(), s);
    }
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    const char* subjects[] = {settings_.subjects.c_str()};
    cfg.Name = settings_.stream.c_str();
    cfg.Subjects = subjects;
    cfg.SubjectsLen = 1;
    cfg.Storage = js_FileStorage;
    info = nullptr;
    s = js_AddStream(&info, js_, &cfg, nullptr, &code);
    jsStreamInfo_Destroy(info);
    // Another forwarder may have made it in the meantime.
    if (s == NATS_OK || code == JSStreamNameExistErr) return {};
    return natsError(base::Sprintf("failed to make stream %s", settings_.stream).c_str(), s);
  }

  // Each write adds one to the eventfd's counter, so a single read in TakeAcks clears any number
  // of wake-ups.
  void Wake() {
    const uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  static void OnConnection(natsConnection*, void* closure) { static_cast<NatsTransport*>(closure)->Wake(); }

  // Attempts 1 to 6 give 100, 200, 400, 800, 1600 and 3200 ms, and attempt 7 and later give
  // min(6400, 5000) = 5000. The clamp also keeps the shift small for very high attempt counts.
  static int64_t RetryDelay(natsConnection*, int attempts, void*) {
    const int doublings = std::clamp(attempts - 1, 0, 6);
    return std::min(kFirstRetryMs << doublings, kLongestRetryMs);
  }

  // Runs on a library thread. A null ack means the broker did not store the message, and the
  // reason comes from the failure's text or else its status.
  static void OnAck(jsCtx*, natsMsg* msg, jsPubAck* ack, jsPubAckErr* failure, void* closure) {
    auto* self = static_cast<NatsTransport*>(closure);
    const char* id = "";
    natsMsgHeader_Get(msg, kMsgIdHeader, &id);
    Ack outcome{id != nullptr ? id : "", {}};
    if (ack == nullptr) {
      const char* text = failure != nullptr && failure->ErrText != nullptr ? failure->ErrText : "";
      if (*text == '\0') text = natsStatus_GetText(failure != nullptr ? failure->Err : NATS_ERR);
      outcome.err = base::Errorf("%s was not stored: %s", natsMsg_GetSubject(msg), text);
    }
    natsMsg_Destroy(msg);
    bool first;
    {
      std::lock_guard lock(self->mu_);
      self->acks_.push_back(std::move(outcome));
      first = self->acks_.size() == 1;
    }
    // TakeAcks empties the descriptor before it takes the list, so one wake-up for the
    // acknowledgements that find the list empty is enough.
    if (first) self->Wake();
  }

  TransportSettings settings_;
  base::UniqueFd wake_;
  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
  bool stream_ready_ = false;
  std::mutex mu_;
  std::vector<Ack> acks_;
};

}  // namespace

std::string redactUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = url.find('@', start);
  if (at == std::string::npos || url.find('/', start) < at) return url;
  return url.substr(0, start) + "***" + url.substr(at);
}

[[nodiscard]] std::expected<std::unique_ptr<Transport>, base::Error> openNatsTransport(
    const TransportSettings& settings) {
  // Nonblocking so that TakeAcks never waits on it; close-on-exec so child processes do not
  // inherit it.
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return std::unexpected(base::SyscallError("eventfd", errno));
  auto transport = std::make_unique<NatsTransport>(settings, std::move(wake));
  // On failure the unique_ptr destroys the transport, whose destructor releases whatever Start had
  // made.
  if (base::Error err = transport->Start()) return std::unexpected(err);
  return transport;
}

}  // namespace spoolship
