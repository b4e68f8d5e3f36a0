#include "dropslot/config.h"

#include <cstdlib>

namespace dropslot {

MessageGatewayConfig LoadConfig() {
  const char* dir = std::getenv(kGatewayDirVariable);
  return MessageGatewayConfig{dir != nullptr && *dir != '\0' ? dir : kDefaultGatewayDir};
}

}  // namespace dropslot
