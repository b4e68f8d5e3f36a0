/*
 * Parses Go-style duration text into signed 64-bit nanoseconds. An optional leading sign is
 * stripped first. The rest is read as repeated groups of a number, an optional fraction and a unit
 * name. Each group is converted through kUnits with overflow checks against the int64 maximum, and
 * the groups are summed as unsigned. The sign is applied only to the final total.
 */
#include "faultrelay/duration.h"

#include <cstdint>
#include <limits>

#include "base/format.h"

namespace faultrelay {
namespace {

struct Unit {
  std::string_view name;
  int64_t nanoseconds;
};

// Matching is exact and case-sensitive, so "S" or "sec" are unknown units. Both micro spellings
// map to 1000 ns.
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\u00b5s", 1000},  // micro sign
    {"\u03bcs", 1000},  // Greek mu
    {"ms", 1000 * 1000},
    {"s", int64_t{1000} * 1000 * 1000},
    {"m", int64_t{60} * 1000 * 1000 * 1000},
    {"h", int64_t{3600} * 1000 * 1000 * 1000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

[[nodiscard]] std::expected<std::chrono::nanoseconds, base::Error> ParseDuration(std::string_view text) {
  auto invalid = [text] { return std::unexpected(base::Errorf("time: invalid duration %q", text)); };
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Only a bare "0" (after an optional sign) may omit the unit. "00" or "0.0" go through the loop
  // and fail with a missing unit.
  if (rest == "0") return std::chrono::nanoseconds(0);
  // Reached for the empty text or a lone sign such as "-".
  if (rest.empty()) return invalid();
  // kMax is the int64 maximum held as uint64, so every sum and product can be checked against it
  // before it could wrap.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  uint64_t total = 0;
  while (!rest.empty()) {
    // The whole part exactly; the fraction's digits as an integer over its scale, those past
    // what 64 bits hold dropped.
    bool any_digit = false, overflow = false;
    uint64_t whole = 0, fraction = 0;
    double scale = 1;
    while (!rest.empty() && isDigit(rest.front())) {
      // If whole is at most (kMax-9)/10, then whole*10+9 still fits. Once that bound is passed,
      // the flag stays set and the group is rejected after its digits are consumed.
      overflow = overflow || whole > (kMax - 9) / 10;
      whole = whole * 10 + static_cast<uint64_t>(rest.front() - '0');
      rest.remove_prefix(1);
      any_digit = true;
    }
    if (!rest.empty() && rest.front() == '.') {
      rest.remove_prefix(1);
      bool exact = true;
      // Fraction digits beyond the bound are consumed but dropped, so extra precision is ignored
      // instead of refused. scale counts only the kept digits. For example, "1.5h" gives fraction
      // 5 and scale 10.
      while (!rest.empty() && isDigit(rest.front())) {
        exact = exact && fraction <= (kMax - 9) / 10;
        if (exact) {
          fraction = fraction * 10 + static_cast<uint64_t>(rest.front() - '0');
          scale *= 10;
        }
        rest.remove_prefix(1);
        any_digit = true;
      }
    }
    // A group with no digit on either side of the point, such as ".s" or "abc", is invalid. "1."
    // and ".5" each have one digit and pass.
    if (!any_digit || overflow) return invalid();
    // The unit runs until the next '.' or digit, so "1h30m" splits into "h" and then "m". A space
    // becomes part of the unit, so "10 s" has the unknown unit " s".
    size_t unit_end = 0;
    while (unit_end < rest.size() && rest[unit_end] != '.' && !isDigit(rest[unit_end])) ++unit_end;
    std::string_view unit_name = rest.substr(0, unit_end);
    if (unit_name.empty()) return std::unexpected(base::Errorf("time: missing unit in duration %q", text));
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (unit == nullptr) return std::unexpected(base::Errorf("time: unknown unit %q in duration %q", unit_name, text));
    rest.remove_prefix(unit_end);
    const auto per_unit = static_cast<uint64_t>(unit->nanoseconds);
    // The bound is checked by division before multiplying. For example, 3000000h exceeds
    // kMax/3.6e12 (about 2562047) and is refused.
    if (whole > kMax / per_unit) return invalid();
    uint64_t value = whole * per_unit;
    if (fraction > 0) {
      // The fraction is computed in double and truncated. For "1.5h", 5*(3.6e12/10) adds 1.8e12 ns
      // to 3.6e12 ns, giving 90 minutes. For "0.000000001s", 1*(1e9/1e9) gives 1 ns.
      value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(per_unit) / scale));
      if (value > kMax) return invalid();
    }
    // total never exceeds kMax, so the cast below keeps the value and its negation fits in int64.
    if (value > kMax - total) return invalid();
    total += value;
  }
  const auto ns = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(negative ? -ns : ns);
}

}  // namespace faultrelay
