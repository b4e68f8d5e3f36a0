/*
 * Formats base::NewRandomUuid's result as a string, passing on its failure unchanged.
 */
#include "fgw/uuid.h"

#include "base/random.h"

namespace fgw {

[[nodiscard]] std::expected<std::string, base::Error> NewRandomUUID() {
  auto uuid = base::NewRandomUuid();
  if (!uuid) return std::unexpected(uuid.error());
  return uuid->String();
}

}  // namespace fgw
