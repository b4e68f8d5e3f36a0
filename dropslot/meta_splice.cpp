#include "dropslot/meta_splice.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error.h"
#include "base/json/json_scan.h"
#include "base/utf8.h"

namespace dropslot {
namespace {

// The index as encodeMeta writes it, piece by piece: the entries go between kOpen and kClose,
// one after another with kBetween, each as kEntryOpen key kAfterKey file_name kAfterName
// objects_in_file kAfterCount creation_time kEntryClose. An empty table is kOpen kEmptyClose.
constexpr std::string_view kOpen = "{\n  \"files\": {";
constexpr std::string_view kEmptyClose = "}\n}\n";
constexpr std::string_view kFirst = "\n";
constexpr std::string_view kClose = "\n  }\n}\n";
constexpr std::string_view kBetween = ",\n";
constexpr std::string_view kEntryOpen = "    \"";
constexpr std::string_view kAfterKey = "\": {\n      \"file_name\": \"";
constexpr std::string_view kAfterName = "\",\n      \"objects_in_file\": ";
constexpr std::string_view kAfterCount = ",\n      \"creation_time\": ";
constexpr std::string_view kEntryClose = "\n    }";

// The bytes that the writer puts into a string as they are: ASCII that needs no escape.
bool isPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// How many bytes from p on are plain, looking at no byte from end on.
size_t plainRun(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    // A signed comparison: bytes from 0x80 on count as negative, below 0x20 with the controls.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), is('"')),
                                         _mm_or_si128(_mm_or_si128(is('\\'), is('<')), _mm_or_si128(is('>'), is('&'))));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special)); mask != 0) {
      return static_cast<size_t>(p - start) + static_cast<size_t>(std::countr_zero(mask));
    }
  }
#endif
  while (p < end && isPlain(static_cast<unsigned char>(*p))) ++p;
  return static_cast<size_t>(p - start);
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The character of an escape as the writer writes it, from the letter after the backslash;
// 0 for a letter the writer never writes (it leaves "/" as it is).
char shortEscape(char letter) { return letter == '/' ? 0 : base::json_scan::SimpleEscape(letter); }

// Whether the writer writes the code point as a \u escape: a control without a short escape,
// one of "<>&", or a line or paragraph separator.
bool writtenAsUnicodeEscape(uint32_t code) {
  if (code < 0x20) return code != '\b' && code != '\f' && code != '\n' && code != '\r' && code != '\t';
  return code == '<' || code == '>' || code == '&' || code == 0x2028 || code == 0x2029;
}

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {  // the separators, the only escapes beyond ASCII the writer writes
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A string of the index as the text holds it, between its quotes, and whether it holds escapes.
struct RawString {
  std::string_view text;
  bool escaped = false;
};

// The bytes that a string of the writer's stands for.
std::string decode(RawString s) {
  std::string out;
  for (size_t i = 0; i < s.text.size(); ++i) {
    if (s.text[i] != '\\') {
      out += s.text[i];
    } else if (s.text[++i] == 'u') {
      uint32_t code = 0;
      std::from_chars(s.text.data() + i + 1, s.text.data() + i + 5, code, 16);
      appendUtf8(out, code);
      i += 4;
    } else {
      out += shortEscape(s.text[i]);
    }
  }
  return out;
}

// Reads a text of an index as encodeMeta writes it, and nothing else.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  size_t at() const { return at_; }
  bool AtEnd() const { return at_ == text_.size(); }

  bool Literal(std::string_view s) {
    if (text_.compare(at_, s.size(), s) != 0) return false;
    at_ += s.size();
    return true;
  }

  // A string as the writer writes it, up to its closing quote.
  bool String(RawString& s) {
    const size_t begin = at_;
    s.escaped = false;
    for (;;) {
      at_ += plainRun(text_.data() + at_, text_.data() + text_.size());
      if (AtEnd()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c == '\\') {
        if (!Escape()) return false;
        s.escaped = true;
      } else if (c >= 0x80) {
        const base::DecodedRune r = base::DecodeRune(text_.substr(at_));
        if (!r.valid || r.rune == 0x2028 || r.rune == 0x2029) return false;
        at_ += r.size;
      } else {
        return false;  // a control or one of "<>&", which the writer escapes
      }
    }
    s.text = text_.substr(begin, at_ - begin);
    return true;
  }

  // An integer as the writer writes it: no sign but a minus, no leading zero, no "-0", and
  // within int64.
  bool Int(int64_t& value) {
    const char* p = text_.data() + at_;
    const char* end = text_.data() + text_.size();
    const char* digits = p < end && *p == '-' ? p + 1 : p;
    if (digits == end || *digits < '0' || *digits > '9') return false;
    if (*digits == '0' && (digits != p || (digits + 1 < end && digits[1] >= '0' && digits[1] <= '9'))) return false;
    const auto [stop, ec] = std::from_chars(p, end, value);
    if (ec != std::errc()) return false;
    at_ = static_cast<size_t>(stop - text_.data());
    return true;
  }

 private:
  // A backslash and what follows it, as the writer writes an escape.
  bool Escape() {
    if (text_.size() - at_ < 2) return false;
    const char letter = text_[at_ + 1];
    if (letter != 'u') {
      at_ += 2;
      return shortEscape(letter) != 0;
    }
    if (text_.size() - at_ < 6) return false;
    const std::string_view hex = text_.substr(at_ + 2, 4);
    for (char h : hex) {
      if (!isLowerHex(h)) return false;
    }
    uint32_t code = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
    at_ += 6;
    return writtenAsUnicodeEscape(code);
  }

  std::string_view text_;
  size_t at_ = 0;
};

// One entry of the text and what follows it, and whether it was the last.
bool readEntry(Scan& in, RawString& key, RawString& name, int64_t& count, int64_t& created, bool& last) {
  if (!(in.Literal(kEntryOpen) && in.String(key) && in.Literal(kAfterKey) && in.String(name) &&
        in.Literal(kAfterName) && in.Int(count) && in.Literal(kAfterCount) && in.Int(created) &&
        in.Literal(kEntryClose))) {
    return false;
  }
  last = !in.Literal(kBetween);
  return !last || in.Literal(kClose);
}

// The bytes a string stands for: its text, or its decoding in scratch.
std::string_view decoded(RawString s, std::string& scratch) {
  if (!s.escaped) return s.text;
  scratch = decode(s);
  return scratch;
}

// The text read a window at a time through a buffer of its own, which grows only for an entry
// longer than it: an index of many megabytes takes no memory of its size, nor a page fault
// for each of its pages, which on a virtual machine cost more than the reading.
class Window {
 public:
  static constexpr size_t kSize = size_t{64} << 10;

  explicit Window(base::Reader& in) : in_(in) {}

  // Makes at least n bytes from the current position readable, or all that is left; false
  // when a read fails, with its error in err().
  [[nodiscard]] bool Fill(size_t n) {
    if (len_ - pos_ >= n || end_) return true;
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    offset_ += pos_;
    len_ -= pos_;
    pos_ = 0;
    if (buf_.size() < n) buf_.resize(std::max(n, 2 * buf_.size()));
    while (len_ < n) {
      const base::IoResult r = in_.Read(std::span<char>(buf_.data() + len_, buf_.size() - len_));
      len_ += r.n;
      if (r.err && !base::Is(r.err, base::ErrEOF)) {
        err_ = r.err;
        return false;
      }
      if (r.err || r.n == 0) {
        end_ = true;
        break;
      }
    }
    return true;
  }
  // Fill for more than is readable now.
  [[nodiscard]] bool Grow() { return Fill(2 * (len_ - pos_) + kSize); }

  std::string_view view() const { return {buf_.data() + pos_, len_ - pos_}; }
  size_t offset() const { return offset_ + pos_; }  // of view() in the text
  void Advance(size_t n) { pos_ += n; }
  bool AtEnd() const { return end_ && pos_ == len_; }
  bool Complete() const { return end_; }  // whether view() runs to the end of the text
  const base::Error& err() const { return err_; }

 private:
  base::Reader& in_;
  std::string buf_ = std::string(kSize, '\0');
  size_t pos_ = 0, len_ = 0, offset_ = 0;
  bool end_ = false;
  base::Error err_;
};

// What findMetaEntry says when the window cannot be filled: the read's error.
std::unexpected<base::Error> readFailed(const Window& window) { return std::unexpected(window.err()); }

}  // namespace

[[nodiscard]] std::expected<std::optional<MetaSplice>, base::Error> findMetaEntry(base::Reader& text,
                                                                                  std::string_view key) {
  Window window(text);
  if (!window.Fill(Window::kSize)) return readFailed(window);
  Scan head(window.view());
  if (!head.Literal(kOpen)) return std::nullopt;
  if (head.Literal(kEmptyClose)) {
    window.Advance(head.at());
    if (!window.Fill(1)) return readFailed(window);
    if (!window.AtEnd()) return std::nullopt;
    return MetaSplice{kOpen.size(), kOpen.size(), window.offset(), std::nullopt, {}, kFirst, "\n  "};
  }
  if (!head.Literal(kFirst)) return std::nullopt;
  window.Advance(head.at());

  std::optional<MetaSplice> found;
  std::string previous, scratch, name_scratch;  // previous: the key before, as it decodes
  for (bool first = true;; first = false) {
    if (!window.Fill(Window::kSize / 2)) return readFailed(window);
    Scan in(window.view());
    RawString entry_key, name;
    int64_t count = 0, created = 0;
    bool last = false;
    while (!readEntry(in, entry_key, name, count, created, last)) {
      if (window.Complete()) return std::nullopt;
      if (!window.Grow()) return readFailed(window);
      in = Scan(window.view());
    }
    const size_t begin = window.offset();
    const size_t end = begin + in.at() - (last ? kClose.size() : kBetween.size());
    const std::string_view this_key = decoded(entry_key, scratch);
    // Keys in ascending order, each once: as the table holds them.
    if (!first && std::string_view(previous).compare(this_key) >= 0) return std::nullopt;
    if (!found) {
      const int order = this_key.compare(key);
      if (order == 0) {
        found = MetaSplice{begin,
                           end,
                           0,
                           MetaEntry{std::string(decoded(name, name_scratch)), count, created},
                           std::string(window.view().substr(0, end - begin)),
                           {},
                           {}};
      } else if (order > 0) {
        found = MetaSplice{begin, begin, 0, std::nullopt, {}, {}, kBetween};
      }
    }
    previous.assign(this_key);
    window.Advance(in.at());
    if (last) {
      if (!window.Fill(1)) return readFailed(window);
      if (!window.AtEnd()) return std::nullopt;
      if (!found) found = MetaSplice{end, end, 0, std::nullopt, {}, kBetween, {}};
      found->size = window.offset();
      return found;
    }
  }
}

std::string metaSpliceText(const MetaSplice& at, std::string_view key, const MetaEntry& entry) {
  // The entry as the writer writes it in an index of its own, taken out of that.
  MetaFile one;
  one.Files.emplace(std::string(key), entry);
  const std::string whole = encodeMeta(one);
  const size_t from = kOpen.size() + kFirst.size();
  std::string text(at.lead);
  text.append(whole, from, whole.size() - from - kClose.size());
  text += at.trail;
  return text;
}

}  // namespace dropslot
