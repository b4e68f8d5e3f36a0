/*
 * Decides whether a payload is a single JSON object or array and, if it is, appends it re-encoded
 * to the caller's buffer. StripLeading drops leading byte-order marks and white space. encodeJSON
 * then rejects anything that does not open with a brace or bracket, copies the text into the
 * scratch, parses it in place, optionally checks its depth and encodes it. prettyJSON indents by
 * two spaces with no depth limit, while compactJSON writes without indentation and caps the depth
 * at kJsonLinesDepth. Running out of memory rolls out back to its old size and becomes an error.
 */
#include "fgw/cmd/pretty_json.h"

#include <new>

#include "base/format.h"
#include "base/json/json.h"
#include "fgw/io.h"

namespace spoolpeek {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Marks and white space may alternate, so it loops until neither leads: "\n<mark> \t" takes four
// passes. A partial mark is left in place, because starts_with needs every byte of it.
std::string_view StripLeading(std::string_view text) {
  for (;;) {
    if (text.starts_with(kByteOrderMark)) {
      text.remove_prefix(kByteOrderMark.size());
    } else if (!text.empty() && (text[0] == '\n' || text[0] == '\r' || text[0] == '\t' || text[0] == ' ')) {
      text.remove_prefix(1);
    } else {
      return text;
    }
  }
}

// Whether value nests at most levels deep: a scalar 0, [] and [1] 1, [[1]] 2.
bool nestsAtMost(const base::JsonValue& value, int levels) {
  if (!value.IsObject() && !value.IsArray()) return true;
  // An empty array or object still reaches here, so [] fails at 0 levels and passes at 1, as the
  // comment above counts it.
  if (levels == 0) return false;
  if (value.IsArray()) {
    for (const base::JsonValue& element : value.GetArray()) {
      if (!nestsAtMost(element, levels - 1)) return false;
    }
  } else {
    for (const auto& member : value.GetObject()) {
      if (!nestsAtMost(member.value, levels - 1)) return false;
    }
  }
  return true;
}

[[nodiscard]] std::expected<bool, base::Error> encodeJSON(std::string_view payload, std::string& out,
                                                          PayloadScratch& scratch, int indent, int max_depth) {
  const std::string_view text = StripLeading(payload);
  // Scalars such as "42" or "null", and empty input, are turned away here before the scratch is
  // touched or anything is parsed.
  if (text.empty() || (text[0] != '{' && text[0] != '[')) return false;
  // Lets a bad_alloc thrown part way through appending cut off the partial text, so out is as the
  // caller passed it.
  const size_t kept = out.size();
  try {
    // Read in place from a copy kept for the next payload: a copy of the whole costs less
    // than one of each string, and the payload itself is shown as it is when it is no JSON.
    scratch.text.assign(text);
    auto doc = base::ParseWholeJsonInPlace(scratch.text, scratch.parser);
    // A negative max_depth skips the depth check. The check runs before encoding, so a payload
    // that nests too deep appends nothing and yields false, as a parse failure does.
    return doc && (max_depth < 0 || nestsAtMost(*doc, max_depth)) &&
           base::AppendEncodedJson(out, *doc, scratch.encoder, indent).ok();
  } catch (const std::bad_alloc&) {
    out.resize(kept);
    // The verb follows the mode, so indent 2 gives "indent" and 0 gives "encode". The size is that
    // of the payload as passed, before stripping.
    return std::unexpected(base::Errorf("failed to %s a payload of %d bytes: %w", indent > 0 ? "indent" : "encode",
                                        payload.size(), fgw::ErrOutOfMemory));
  }
}

}  // namespace

[[nodiscard]] std::expected<bool, base::Error> prettyJSON(std::string_view payload, std::string& out,
                                                          PayloadScratch& scratch) {
  // Two spaces per level, and -1 for no depth limit.
  return encodeJSON(payload, out, scratch, 2, -1);
}

[[nodiscard]] std::expected<bool, base::Error> prettyJSON(std::string_view payload, std::string& out) {
  // A fresh scratch per call, so nothing learned from one payload carries to the next.
  PayloadScratch scratch;
  return prettyJSON(payload, out, scratch);
}

[[nodiscard]] std::expected<bool, base::Error> compactJSON(std::string_view payload, std::string& out,
                                                           PayloadScratch& scratch) {
  // Indent 0 gives the compact form, and JSON lines are capped at kJsonLinesDepth levels.
  return encodeJSON(payload, out, scratch, 0, kJsonLinesDepth);
}

}  // namespace spoolpeek
