// A DSN of arbitrary bytes, as an override file may hold it: a malformed one fails with a
// fixed reason that repeats nothing of the input, so that no key can reach a log through it.
#include <cstddef>
#include <cstdint>

#include "check.h"
#include "mem_file.h"
#include "sentry/dsn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dsn = sentry::ParseDsn(AsText(data, size));
  if (!dsn) {
    const std::string& text = dsn.error().Text();
    FUZZ_CHECK(text.starts_with("invalid DSN: ") && text.size() < 64);
    return 0;
  }
  FUZZ_CHECK(!dsn->public_key.empty() && !dsn->host.empty() && !dsn->project_id.empty());
  FUZZ_CHECK(dsn->EnvelopeUrl().ends_with("/api/" + dsn->project_id + "/envelope/"));
  return 0;
}
