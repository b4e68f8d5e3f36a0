#include "faultrelay/output_copy.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/filesystem.h"

namespace faultrelay {

base::Error copyOutput(std::span<const OutputPipe> pipes) {
  std::vector<pollfd> polled;
  std::vector<base::Writer*> writers;  // nullptr once a writer has failed
  for (const OutputPipe& pipe : pipes) {
    polled.push_back({pipe.fd, POLLIN, 0});
    writers.push_back(pipe.to);
  }
  base::Error first;
  auto keep = [&first](base::Error err) {
    if (first.ok()) first = std::move(err);
  };

  char buf[65536];
  size_t open = polled.size();
  while (open > 0) {
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      keep(base::SyscallError("poll", errno));
      return first;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      ssize_t n = ::read(polled[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        if (n < 0) keep(base::SyscallError("read", errno));
        polled[i].fd = -1;  // poll skips negative descriptors
        --open;
        continue;
      }
      if (writers[i] == nullptr) continue;
      if (base::Error err = base::WriteAll(*writers[i], std::string_view(buf, static_cast<size_t>(n)))) {
        keep(std::move(err));
        writers[i] = nullptr;
      }
    }
  }
  return first;
}

}  // namespace faultrelay
