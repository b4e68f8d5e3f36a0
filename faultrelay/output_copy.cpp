#include "faultrelay/output_copy.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/fs/filesystem.h"

namespace faultrelay {

base::Error copyOutput(std::span<OutputPipe> pipes) {
  std::vector<pollfd> polled;
  for (const OutputPipe& pipe : pipes) polled.push_back({pipe.fd.get(), POLLIN, 0});
  base::Error first;
  auto keep = [&first](base::Error err) {
    if (first.ok()) first = std::move(err);
  };

  // On the heap, where only the pages that a read fills are touched; on the stack each of its
  // pages would fault in at once, as the stack-clash probes touch them. Made at the first
  // output: a command that writes nothing needs none.
  constexpr size_t kChunk = 65536;
  std::unique_ptr<char[]> buf;
  size_t open = polled.size();
  while (open > 0) {
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      keep(base::SyscallError("poll", errno));
      break;
    }
    for (size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      // The other end closed with nothing left to read: the stream is over without a read.
      const bool ended = polled[i].revents == POLLHUP;
      if (!ended && !buf) buf = std::make_unique_for_overwrite<char[]>(kChunk);
      ssize_t n = ended ? 0 : ::read(polled[i].fd, buf.get(), kChunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      base::Error err;
      if (n < 0) err = base::SyscallError("read", errno);
      if (n > 0) err = base::WriteAll(*pipes[i].to, std::string_view(buf.get(), static_cast<size_t>(n)));
      const bool broken_pipe = base::ErrnoOf(err) == EPIPE;
      if (err) keep(std::move(err));
      if (n > 0 && !broken_pipe) continue;
      pipes[i].fd.Reset();
      polled[i].fd = -1;  // poll skips negative descriptors
      --open;
    }
  }
  // Whatever is left open after a failure is closed too, so that no child waits on it.
  for (OutputPipe& pipe : pipes) pipe.fd.Reset();
  return first;
}

}  // namespace faultrelay
