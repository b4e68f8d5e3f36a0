/*
 * Parses command-line flags into variables the caller owns. Each definition keeps flags_ sorted by
 * name, so Find can binary-search it and PrintDefaults lists flags in name order. A Flag holds a
 * typed pointer, and its variant index also picks the type word and the zero value. Parse walks
 * the arguments from the left, splits off an optional =value, finds the flag and hands the text to
 * Flag::Set, which parses it and writes the variable only on success. Every failure is printed to
 * output_ before it is returned.
 */
#include "base/flags.h"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "base/format.h"
#include "base/print.h"

namespace base {

const Error ErrHelp = Error::New("flag: help requested");

namespace {

// The causes named after "invalid value ... :".
const Error kErrParse = Error::New("parse error");
const Error kErrRange = Error::New("value out of range");

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, the fuzz build).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// ASCII letters to lower case; digits are left as they are.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// True when every "_" of text stands between two digits, a base prefix counting as a digit.
bool UnderscoresBetweenDigits(std::string_view text) {
  // Starting at '^' refuses an underscore that comes first, as in "_1".
  char saw = '^';  // '0' after a digit, '_' after an underscore, '!' after anything else
  size_t i = 0;
  bool hex = false;
  // Lower sets bit 0x20, which turns capitals into lower case and leaves digits alone. The base
  // prefix counts as a digit, so "0x_ff" passes. In hex, a to f are digits too, so "0x1_f" is not
  // refused at the f.
  if (text.size() >= 2 && text[0] == '0' && (Lower(text[1]) == 'b' || Lower(text[1]) == 'o' || Lower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  // Refuses a trailing underscore, as in "1_" or "0_".
  return saw != '_';
}

// An unsigned integer in decimal, or with the prefix 0x, 0o (or a bare leading 0) or 0b.
[[nodiscard]] std::expected<uint64_t, Error> ParseUnsigned(std::string_view text) {
  if (text.empty()) return std::unexpected(kErrParse);
  unsigned base = 10;
  std::string_view digits = text;
  // A leading 0 on its own means octal: "017" is 15, and "0" leaves no digits and gives 0.
  if (text[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
    // The letter is a prefix only when a character follows it. So "0x" and "0b" stay octal and
    // fail on the letter, whose value of 33 or 11 is not below 8.
    if (text.size() >= 3) {
      switch (Lower(text[1])) {
        case 'b':
          base = 2;
          digits.remove_prefix(1);
          break;
        case 'o':
          base = 8;
          digits.remove_prefix(1);
          break;
        case 'x':
          base = 16;
          digits.remove_prefix(1);
          break;
      }
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // For base 10, cutoff is 1844674407370955162, and any n below it times 10 is at most
  // 18446744073709551610, so the multiplication cannot wrap.
  const uint64_t cutoff = kMax / base + 1;  // the first value that overflows when multiplied
  uint64_t n = 0;
  bool underscores = false;
  for (char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return std::unexpected(kErrParse);
    }
    if (d >= base) return std::unexpected(kErrParse);
    if (n >= cutoff) return std::unexpected(kErrRange);
    n *= base;
    // Starting from 18446744073709551610, a last digit of 5 reaches the maximum. A 6 is more than
    // kMax - 6 allows, so "18446744073709551616" is out of range.
    if (n > kMax - d) return std::unexpected(kErrRange);
    n += d;
  }
  // Underscores are skipped while the value is built, and their placement is checked once at the
  // end on the whole text, prefix included.
  if (underscores && !UnderscoresBetweenDigits(text)) return std::unexpected(kErrParse);
  return n;
}

// ParseUnsigned with an optional sign, within the range of int64_t.
[[nodiscard]] std::expected<int64_t, Error> ParseSigned(std::string_view text) {
  bool negative = false;
  // Only one sign is taken: "+-1" leaves "-1", which ParseUnsigned refuses.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto magnitude = ParseUnsigned(text);
  if (!magnitude) return std::unexpected(magnitude.error());
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  // A negative value may reach 2^63, the magnitude of int64_t's minimum. A positive one must stay
  // below it, so 9223372036854775808 is out of range.
  if (negative ? *magnitude > kMinMagnitude : *magnitude >= kMinMagnitude) {
    return std::unexpected(kErrRange);
  }
  // Negating in unsigned arithmetic keeps the most negative value representable.
  return static_cast<int64_t>(negative ? 0 - *magnitude : *magnitude);
}

[[nodiscard]] std::expected<bool, Error> ParseBool(std::string_view text) {
  // Only these exact spellings count; "yes" and the empty text are parse errors.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::unexpected(kErrParse);
}

template <class T>
Error Store(T* target, std::expected<T, Error> parsed) {
  // On failure the target keeps its earlier value.
  if (!parsed) return parsed.error();
  *target = *parsed;
  return Error();
}

}  // namespace

// One defined flag: a pointer to the caller's variable, whose variant alternative decides how text
// is parsed and shown, plus the default captured as text when the flag was defined.
struct FlagSet::Flag {
  std::string name;
  std::string usage;
  std::variant<std::string*, bool*, int64_t*, uint64_t*> target;
  std::string default_text;
  bool set = false;  // by Parse

  // Stores a value from the command line; a value that does not parse leaves the target alone.
  Error Set(std::string_view value) {
    return std::visit(Overloaded{
                          [&](std::string* t) {
                            // Any text is accepted, the empty one included.
                            t->assign(value);
                            return Error();
                          },
                          [&](bool* t) { return Store(t, ParseBool(value)); },
                          [&](int64_t* t) { return Store(t, ParseSigned(value)); },
                          [&](uint64_t* t) { return Store(t, ParseUnsigned(value)); },
                      },
                      target);
  }

  std::string Text() const {
    return std::visit(Overloaded{
                          [](const std::string* t) { return *t; },
                          [](const bool* t) { return std::string(*t ? "true" : "false"); },
                          [](const int64_t* t) { return std::to_string(*t); },
                          [](const uint64_t* t) { return std::to_string(*t); },
                      },
                      target);
  }

  bool IsBool() const { return std::holds_alternative<bool*>(target); }
  bool IsString() const { return std::holds_alternative<std::string*>(target); }

  // The tables below follow the order of target's alternatives.

  // The word shown after the name in the listing; booleans take no value, so show none.
  std::string_view TypeName() const {
    static constexpr std::string_view kNames[] = {"string", "", "int", "uint"};
    return kNames[target.index()];
  }

  bool DefaultIsZero() const {
    static constexpr std::string_view kZeros[] = {"", "false", "0", "0"};
    // Compares texts, so a string default of "" or a numeric default of 0 shows no "(default ...)"
    // suffix.
    return default_text == kZeros[target.index()];
  }
};

namespace {

using FlagList = std::vector<std::unique_ptr<FlagSet::Flag>>;

// Comparator for lower_bound with the name on the right; Find and Define both search with it.
bool NameLess(const std::unique_ptr<FlagSet::Flag>& flag, std::string_view name) { return flag->name < name; }

FlagSet::Flag* Find(const FlagList& flags, std::string_view name) {
  auto it = std::lower_bound(flags.begin(), flags.end(), name, NameLess);
  return it != flags.end() && (*it)->name == name ? it->get() : nullptr;
}

// Binds target to a new flag and keeps the list in name order; a name defined again replaces
// the earlier flag.
template <class T>
void Define(FlagList& flags, T* target, std::string name, T def, std::string usage) {
  *target = std::move(def);
  // The target already holds def here, so Text() renders the default exactly as Value would.
  auto flag = std::make_unique<FlagSet::Flag>();
  flag->name = std::move(name);
  flag->usage = std::move(usage);
  flag->target = target;
  flag->default_text = flag->Text();
  auto it = std::lower_bound(flags.begin(), flags.end(), flag->name, NameLess);
  // The earlier Flag is dropped, but its variable keeps the default written when it was defined.
  if (it != flags.end() && (*it)->name == flag->name) {
    *it = std::move(flag);
  } else {
    flags.insert(it, std::move(flag));
  }
}

}  // namespace

FlagSet::FlagSet(std::string name, Writer& output) : name_(std::move(name)), output_(output) {}

FlagSet::~FlagSet() = default;

void FlagSet::StringVar(std::string* target, std::string name, std::string def, std::string usage) {
  Define(flags_, target, std::move(name), std::move(def), std::move(usage));
}

void FlagSet::BoolVar(bool* target, std::string name, bool def, std::string usage) {
  Define(flags_, target, std::move(name), def, std::move(usage));
}

void FlagSet::Int64Var(int64_t* target, std::string name, int64_t def, std::string usage) {
  Define(flags_, target, std::move(name), def, std::move(usage));
}

void FlagSet::Uint64Var(uint64_t* target, std::string name, uint64_t def, std::string usage) {
  Define(flags_, target, std::move(name), def, std::move(usage));
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  // Cleared first, so a failed Parse leaves Args empty. Values stored by flags before the failure
  // stay in their variables.
  args_.clear();
  // A rejection prints its message, a line feed and the usage, then returns a new error with that
  // text.
  auto fail = [this](std::string message) {
    Fprintf(output_, "%s\n", message);
    Usage();
    return Error::New(std::move(message));
  };
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // A lone "-" or any argument that does not start with '-' ends the flags and stays in Args,
    // along with everything after it.
    if (arg.size() < 2 || arg[0] != '-') break;
    ++next;
    // next is already past "--", so it is dropped; a second "--" stays as an argument.
    if (arg == "--") break;
    std::string_view name(arg);
    name.remove_prefix(arg[1] == '-' ? 2 : 1);
    // With up to two dashes removed, "---name" leaves a name starting with '-', and "-=x" and
    // "--=x" leave one starting with '='.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(Sprintf("bad flag syntax: %s", arg));
    }
    std::optional<std::string_view> value;
    // Splits at the first '=', so "-name=a=b" gives the value "a=b" and "-name=" gives the empty
    // value.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    Flag* flag = Find(flags_, name);
    if (flag == nullptr) {
      // Tried only after the lookup fails, so a defined h or help flag is an ordinary flag;
      // "-help=1" still asks for help.
      if (name == "h" || name == "help") {
        Usage();
        return ErrHelp;
      }
      return fail(Sprintf("flag provided but not defined: -%s", name));
    }
    if (flag->IsBool()) {
      // A boolean never takes the next argument: "-b false" leaves "false" as an argument.
      if (!value) value = "true";
      if (Error err = flag->Set(*value)) {
        return fail(Sprintf("invalid boolean value %q for -%s: %v", *value, name, err));
      }
    } else {
      if (!value) {
        // The next argument is taken whatever it looks like, so "-name -n" sets name to "-n".
        if (next == args.size()) return fail(Sprintf("flag needs an argument: -%s", name));
        value = args[next++];
      }
      if (Error err = flag->Set(*value)) {
        return fail(Sprintf("invalid value %q for flag -%s: %v", *value, name, err));
      }
    }
    flag->set = true;
  }
  // next has counted every flag argument, values and a "--" included, so the rest starts right
  // after them.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return Error();
}

const std::vector<std::string>& FlagSet::Args() const { return args_; }

std::string FlagSet::Value(const std::string& name) const {
  const Flag* flag = Find(flags_, name);
  return flag ? flag->Text() : "";
}

bool FlagSet::IsSet(const std::string& name) const {
  const Flag* flag = Find(flags_, name);
  return flag && flag->set;
}

void FlagSet::Usage() {
  if (usage_) {
    usage_();
    return;
  }
  if (name_.empty()) {
    Fprintf(output_, "Usage:\n");
  } else {
    Fprintf(output_, "Usage of %s:\n", name_);
  }
  PrintDefaults();
}

void FlagSet::SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

void FlagSet::PrintDefaults() {
  // Starts each usage line on a new line with four spaces and a tab; line feeds inside the usage
  // text use it too.
  constexpr std::string_view kIndent = "\n    \t";
  std::string text;
  for (const auto& flag : flags_) {
    size_t start = text.size();
    text += "  -" + flag->name;
    if (!flag->TypeName().empty()) {
      text += ' ';
      text += flag->TypeName();
    }
    // A one-letter boolean is short enough to keep its usage on the same line.
    if (text.size() - start <= 4) {
      text += '\t';
    } else {
      text += kIndent;
    }
    for (char c : flag->usage) {
      if (c == '\n') {
        text += kIndent;
      } else {
        text += c;
      }
    }
    if (!flag->DefaultIsZero()) {
      // Strings go through %q, which quotes and escapes, as in (default "/var/a \"b\""); other
      // defaults print as their text.
      text += flag->IsString() ? Sprintf(" (default %q)", flag->default_text)
                               : Sprintf(" (default %v)", flag->default_text);
    }
    text += '\n';
  }
  Fprintf(output_, "%s", text);
}

}  // namespace base
