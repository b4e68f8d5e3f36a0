// Rules 4 and 5 of scrub.cpp: private key blocks, as text and encoded in base64.
#include <optional>
#include <string>

#include "base/base64.h"
#include "sentry/scrub_text.h"

namespace sentry {

using namespace scrub;

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr size_t kMaxLabel = 64;

// The label of a marker whose label starts at text[at], or nothing: capital letters, digits
// and spaces, then five dashes.
std::optional<std::string_view> LabelAt(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && i - at <= kMaxLabel && (IsDigit(text[i]) || IsUpper(text[i]) || text[i] == ' ')) ++i;
  if (i - at > kMaxLabel || !text.substr(i).starts_with(kDashes)) return std::nullopt;
  return text.substr(at, i - at);
}

bool IsPrivateLabel(std::string_view label) { return label.find("PRIVATE KEY") != std::string_view::npos; }

}  // namespace

bool InsidePrivateKeyAfter(std::string_view line, bool inside) {
  for (size_t p = line.find("-----"); p != npos; p = line.find("-----", p + 1)) {
    std::string_view rest = line.substr(p);
    if (rest.starts_with(kBegin)) {
      std::optional<std::string_view> label = LabelAt(line, p + kBegin.size());
      if (label) inside = inside || IsPrivateLabel(*label);
    } else if (rest.starts_with(kEnd) && LabelAt(line, p + kEnd.size())) {
      inside = false;
    }
  }
  return inside;
}

namespace scrub {
namespace {

size_t SkipLineBreak(std::string_view text, size_t at) {
  if (text.substr(at).starts_with("\r\n")) return at + 2;
  if (text.substr(at).starts_with("\n")) return at + 1;
  return at;
}

size_t BeforeLineBreak(std::string_view text, size_t begin, size_t at) {
  if (at >= begin + 2 && text.substr(at - 2, 2) == "\r\n") return at - 2;
  if (at >= begin + 1 && text[at - 1] == '\n') return at - 1;
  return at;
}

bool IsBase64Char(char c) { return IsAlnum(c) || c == '+' || c == '/' || c == '='; }

// "-----BEGIN" in base64, as a Kubernetes secret or a CI variable holds a PEM file.
constexpr std::string_view kEncodedBegin = "LS0tLS1CRUdJTi";
// Enough of the encoding to read the label of the first marker.
constexpr size_t kEncodedHead = 120;

// Whether the encoded PEM file that starts at text[at] may hold a private key: its label says
// so, or cannot be read.
bool MayBePrivate(std::string_view text, size_t at) {
  std::string head;
  for (size_t i = at; i < text.size() && head.size() < kEncodedHead && IsBase64Char(text[i]); ++i) head += text[i];
  head.resize(head.size() / 4 * 4);
  while (!head.empty() && head.back() == '=') head.pop_back();
  head.resize(head.size() / 4 * 4);
  auto decoded = base::DecodeBase64(head);
  if (!decoded || !decoded->starts_with(kBegin)) return true;
  std::optional<std::string_view> label = LabelAt(*decoded, kBegin.size());
  return !label || IsPrivateLabel(*label);
}

// The end of a base64 text that starts at text[at], across the line breaks of its wrapping: a
// next line that holds base64 alone goes on with it.
size_t EncodedEnd(std::string_view text, size_t at) {
  size_t end = at;
  while (true) {
    while (end < text.size() && IsBase64Char(text[end])) ++end;
    size_t next = SkipLineBreak(text, end);
    if (next == end) return end;
    size_t lineEnd = next;
    while (lineEnd < text.size() && IsBase64Char(text[lineEnd])) ++lineEnd;
    if (lineEnd == next || (lineEnd < text.size() && !IsLineEnd(text[lineEnd]))) return end;
    end = lineEnd;
  }
}

}  // namespace

void FindPrivateKeyBlocks(std::string_view text, Spans& out) {
  size_t p = text.find(kBegin);
  while (p != npos) {
    std::optional<std::string_view> label = LabelAt(text, p + kBegin.size());
    if (!label || !IsPrivateLabel(*label)) {
      p = text.find(kBegin, p + 1);
      continue;
    }
    size_t bodyBegin = SkipLineBreak(text, p + kBegin.size() + label->size() + kDashes.size());
    std::string endMarker = std::string(kEnd) + std::string(*label) + std::string(kDashes);
    size_t endAt = text.find(endMarker, bodyBegin);
    if (endAt == npos) {
      Add(out, bodyBegin, text.size());
      return;
    }
    Add(out, bodyBegin, BeforeLineBreak(text, bodyBegin, endAt));
    p = text.find(kBegin, endAt + endMarker.size());
  }
}

void FindEncodedPrivateKeys(std::string_view text, Spans& out) {
  for (size_t p = text.find(kEncodedBegin); p != npos; p = text.find(kEncodedBegin, p + 1)) {
    if (p > 0 && IsBase64Char(text[p - 1])) continue;
    size_t end = EncodedEnd(text, p);
    if (MayBePrivate(text, p)) Add(out, p, end);
    p = end - 1;
  }
}

}  // namespace scrub
}  // namespace sentry
