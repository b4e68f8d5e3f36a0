// A real NATS server with JetStream for the forwarder's tests, on a free loopback port with
// its store in the test's folder, and a reader of the stream it keeps.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace spoolship_testing {

class NatsServer {
 public:
  // Starts the server in folder and waits until it takes connections.
  explicit NatsServer(std::string folder);
  ~NatsServer();
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  void Stop();     // SIGTERM, and waits for the end
  void Restart();  // on the same port, with the same store
  std::string Url() const;

 private:
  void Start();

  std::string folder_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct StoredMessage {
  std::string subject, id, offset, payload;
};

// Everything that the stream holds, in its order; empty when the stream does not exist.
std::vector<StoredMessage> ReadStream(const std::string& url, const std::string& stream);
// How many messages the stream holds; 0 when it does not exist.
uint64_t StreamCount(const std::string& url, const std::string& stream);

}  // namespace spoolship_testing
