/*
 * Runs a real nats-server for tests and reads back what its JetStream stream holds. NatsServer
 * picks a loopback port once, in its constructor. Start and Restart reuse that port and the same
 * store folder, so a restarted server keeps earlier messages. StreamCount and ReadStream each open
 * their own connection through Reader and close it when they finish. ReadStream fetches messages
 * by sequence number, from 1 up to the count.
 */
#include "spoolship/broker_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/run_process.h"

namespace spoolship_testing {
namespace {

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back before the
// socket is closed.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// True once a connect succeeds, which means the server is listening.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A JetStream context on a connection of its own, for one look at the stream.
struct Reader {
  // A failed connect leaves nc and js null, and the callers check js.
  explicit Reader(const std::string& url) {
    EXPECT_EQ(natsConnection_ConnectTo(&nc, url.c_str()), NATS_OK) << nats_GetLastError(nullptr);
    if (nc != nullptr) {
      EXPECT_EQ(natsConnection_JetStream(&js, nc, nullptr), NATS_OK);
    }
  }
  ~Reader() {
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
  }
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
};

// Returns an empty string when the header is missing.
std::string header(natsMsg* msg, const char* name) {
  const char* value = nullptr;
  return natsMsgHeader_Get(msg, name, &value) == NATS_OK && value != nullptr ? value : "";
}

}  // namespace

NatsServer::NatsServer(std::string folder) : folder_(std::move(folder)), port_(freeLoopbackPort()) { Start(); }

NatsServer::~NatsServer() { Stop(); }

void NatsServer::Start() {
  // The server dies with the test, and holds none of its streams: a test that crashed would
  // otherwise leave it running, and ctest waiting on the output pipe it still holds.
  pid_ = testing_support::StartProcess({"/bin/sh", "-c", "exec setpriv --pdeathsig KILL -- \"$@\" </dev/null >/dev/null 2>&1",
                                        "nats-server", NATS_SERVER_BIN, "-js", "-a", "127.0.0.1", "-p",
                                        std::to_string(port_), "-sd", folder_ + "/store", "-l", folder_ + "/nats.log"});
  // Polls every 10 ms for up to 20 s; ASSERT_LT returns from Start when the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(port_)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nats-server did not come up; see " << folder_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void NatsServer::Stop() {
  // A pid_ of -1 means no server is running, so a Stop after Stop, as in the destructor, does
  // nothing.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  testing_support::WaitProcess(pid_, std::chrono::seconds(20));
  pid_ = -1;
}

void NatsServer::Restart() {
  Stop();
  Start();
}

std::string NatsServer::Url() const { return "nats://127.0.0.1:" + std::to_string(port_); }

uint64_t StreamCount(const std::string& url, const std::string& stream) {
  Reader reader(url);
  jsStreamInfo* info = nullptr;
  // A failed connection or a missing stream counts as zero messages.
  if (reader.js == nullptr || js_GetStreamInfo(&info, reader.js, stream.c_str(), nullptr, nullptr) != NATS_OK) return 0;
  const uint64_t count = info->State.Msgs;
  jsStreamInfo_Destroy(info);
  return count;
}

std::vector<StoredMessage> ReadStream(const std::string& url, const std::string& stream) {
  const uint64_t count = StreamCount(url, stream);
  Reader reader(url);
  std::vector<StoredMessage> messages;
  for (uint64_t seq = 1; seq <= count; ++seq) {
    natsMsg* msg = nullptr;
    EXPECT_EQ(js_GetMsg(&msg, reader.js, stream.c_str(), seq, nullptr, nullptr), NATS_OK) << "message " << seq;
    // Stops at the first message that cannot be fetched, keeping those read so far.
    if (msg == nullptr) break;
    messages.push_back({natsMsg_GetSubject(msg), header(msg, "Nats-Msg-Id"), header(msg, "Kovrin-Offset"),
                        std::string(natsMsg_GetData(msg), static_cast<size_t>(natsMsg_GetDataLength(msg)))});
    natsMsg_Destroy(msg);
  }
  return messages;
}

}  // namespace spoolship_testing
