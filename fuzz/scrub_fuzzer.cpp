// Output of a failed command, as arbitrary bytes, through the credential filter: the secrets
// found lie in the text, in order and apart, and the text cut in three pieces (as long output
// is cut in chunks) comes back the same once joined. (Filtering twice may filter more: where
// two rules' matches overlap, their union can swallow the byte that ended a value.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "mem_file.h"
#include "sentry/scrub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kKeys[] = {"0123456789abcdef0123456789abcdef"};
  std::string_view text = AsText(data, size);

  auto secrets = sentry::FindSecrets(text, kKeys);
  size_t last = 0;
  for (const sentry::SecretSpan& s : secrets) {
    FUZZ_CHECK(s.begin < s.end && s.end <= text.size());
    FUZZ_CHECK(s.begin == 0 || s.begin > last);
    last = s.end;
  }

  std::string once = sentry::Scrub(text, kKeys);

  size_t a = size == 0 ? 0 : data[0] % (size + 1);
  size_t b = size == 0 ? 0 : a + data[size - 1] % (size - a + 1);
  std::string_view pieces[] = {text.substr(0, a), text.substr(a, b - a), text.substr(b)};
  auto scrubbed = sentry::ScrubPieces(pieces, kKeys);
  FUZZ_CHECK(scrubbed.size() == 3 && scrubbed[0] + scrubbed[1] + scrubbed[2] == once);
  return 0;
}
