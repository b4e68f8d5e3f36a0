#include "fgw/gateway_dir.h"

#include "fgw/fqueue.h"

namespace fgw {

std::optional<GatewayQueueName> parseGatewayQueueName(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  auto queue = OpenFQueue("/" + std::string(name));
  if (!queue || queue->Dest() != kGatewayDest || queue->Method().empty()) return std::nullopt;
  // The producer is what stands before the first separator, a leading "." not counted.
  GatewayQueueName parts{std::string(name.substr(0, name.find('.', 1))), queue->Method()};
  if (parts.producer.empty()) return std::nullopt;
  return parts;
}

}  // namespace fgw
