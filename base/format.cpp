/*
 * Renders printf-style messages from a format and a list of tagged arguments, and builds errors
 * from them. Render walks the format once: it copies literal runs, reads each directive with
 * ParseDirective and hands the next argument to FormatOne. FormatOne picks a text by verb and pads
 * it to the directive's width. A fault that gets past the build-time check comes out inline as a
 * "%!" mark rather than failing. ErrorfList uses the same walk, with a hook that collects the
 * errors given to "%w" as causes.
 */
#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"

namespace base {

namespace {

// fill is the width minus the body's length, or zero if the body is already that long. With '0' on
// a number, the zeros go after any sign: "%05d" of -3 has body "-3" and fill 3, giving "-0003".
// '-' is tested first, so it wins over '0'.
void Pad(std::string& out, std::string_view body, const FormatDirective& directive, bool numeric) {
  size_t fill =
      directive.width > static_cast<int>(body.size()) ? static_cast<size_t>(directive.width) - body.size() : 0;
  if (directive.left) {
    out += body;
    out.append(fill, ' ');
  } else if (directive.zero && numeric) {
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string Integer(const FormatArg& arg, int base) {
  // 72 bytes hold any 64-bit value in base 10 or 16 with its sign, so r.ptr marks the end of the
  // digits.
  char buf[72];
  std::to_chars_result r;
  if (arg.kind() == FormatArg::Kind::kUnsigned) {
    r = std::to_chars(buf, buf + sizeof buf, arg.unsigned_value(), base);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, arg.signed_value(), base);
  }
  return std::string(buf, r.ptr);
}

std::string Double(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string Plain(const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kText:
      return std::string(arg.text());
    case FormatArg::Kind::kSigned:
    case FormatArg::Kind::kUnsigned:
      return Integer(arg, 10);
    case FormatArg::Kind::kDouble:
      return Double(arg.double_value());
    case FormatArg::Kind::kBool:
      return arg.signed_value() ? "true" : "false";
    case FormatArg::Kind::kError:
      return arg.error() ? arg.error().Text() : "<nil>";
  }
  return {};
}

bool IsNumber(const FormatArg& arg) {
  return arg.kind() == FormatArg::Kind::kSigned || arg.kind() == FormatArg::Kind::kUnsigned;
}

// The mark shows the verb and the argument's plain text: "%d" given "text" yields "%!d(text)".
std::string Bad(char verb, const FormatArg& arg) { return std::string("%!") + verb + "(" + Plain(arg) + ")"; }

void FormatOne(std::string& out, const FormatDirective& directive, const FormatArg& arg) {
  const char verb = directive.verb;
  switch (verb) {
    case 'd':
      if (!IsNumber(arg)) return out.append(Bad(verb, arg)), void();
      return Pad(out, Integer(arg, 10), directive, true);
    case 'x':
      if (IsNumber(arg)) return Pad(out, Integer(arg, 16), directive, true);
      // A value that is not an integer prints as the hex of its plain text's bytes, so "\x01\xab"
      // gives "01ab".
      return Pad(out, HexBytes(Plain(arg)), directive, false);
    case 'q':
      return Pad(out, Quote(Plain(arg)), directive, false);
    case 's':
    case 'v':
    case 'w':
      return Pad(out, Plain(arg), directive, IsNumber(arg));
    default:
      // An unknown verb still uses up its argument, so later directives keep their pairing: "%z"
      // of 1 gives "%!z(1)".
      out += Bad(verb, arg);
  }
}

// Walks the format once, calling on_arg for each verb that consumes an argument.
template <class OnArg>
std::string Render(std::string_view format, std::initializer_list<FormatArg> args, OnArg on_arg) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      // Copies the whole run up to the next '%' at once. npos is clipped to the end, and i is set
      // one short because the loop adds one.
      size_t literal_end = std::min(format.find('%', i + 1), format.size());
      out += format.substr(i, literal_end - i);
      i = literal_end - 1;
      continue;
    }
    const FormatDirective directive = ParseDirective(format, i);
    // A directive cut off by the end of the format, like the trailing "%" of "tail %", is copied
    // as it stands and ends the walk.
    if (directive.verb == '\0') {
      out += format.substr(i);
      break;
    }
    i = directive.end - 1;
    if (directive.verb == '%') {
      out += '%';
      continue;
    }
    // Once the arguments run out, each directive prints "%!d(MISSING)" or the like. Arguments left
    // over when the format ends are ignored.
    if (next == args.end()) {
      out += std::string("%!") + directive.verb + "(MISSING)";
      continue;
    }
    on_arg(directive.verb, *next);
    FormatOne(out, directive, *next++);
  }
  return out;
}

}  // namespace

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  return Render(format, args, [](char, const FormatArg&) {});
}

Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::vector<Error> causes;
  std::string text = Render(format, args, [&](char verb, const FormatArg& arg) {
    // An empty error, or a value that is not an error, given to "%w" adds only its text.
    if (verb == 'w' && arg.kind() == FormatArg::Kind::kError && arg.error()) causes.push_back(arg.error());
  });
  // Exactly one cause is wrapped directly. No cause or several causes go into one node that keeps
  // them in order.
  if (causes.size() == 1) return Error::Wrap(std::move(text), causes.front());
  auto node = std::make_shared<const ErrorNode>(std::move(text), std::move(causes));
  return Error::FromNode(std::move(node));
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            AppendHex(out, c, 2);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    DecodedRune r = DecodeRune(text.substr(i));
    // A byte that does not start valid UTF-8 is escaped alone, and decoding resumes at the next
    // byte.
    if (!r.valid) {
      out += "\\x";
      AppendHex(out, c, 2);
      i += 1;
      continue;
    }
    if (IsPrintableRune(r.rune)) {
      out += text.substr(i, r.size);
    } else {
      const bool wide = r.rune > 0xFFFF;
      out += wide ? "\\U" : "\\u";
      AppendHex(out, r.rune, wide ? 8 : 4);
    }
    i += r.size;
  }
  out += '"';
  return out;
}

}  // namespace base
