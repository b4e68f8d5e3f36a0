#include "spoolship/queue_key.h"

#include <algorithm>
#include <tuple>

namespace spoolship {

QueueFile& QueueKey::insert(std::unique_ptr<QueueFile> file) {
  auto order = [](const QueueFile& f) { return std::tie(f.created, f.found, f.changed_ns, f.inode, f.name); };
  auto at = std::upper_bound(files.begin(), files.end(), file,
                             [&](const auto& a, const auto& b) { return order(*a) < order(*b); });
  const size_t index = static_cast<size_t>(at - files.begin());
  QueueFile& placed = **files.insert(at, std::move(file));
  // A file that belongs before the one being read is read next.
  if (index <= cursor) {
    cursor = index;
    Close();
  }
  readable = true;
  return placed;
}

}  // namespace spoolship
