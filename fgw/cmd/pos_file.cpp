#include "fgw/cmd/pos_file.h"

#include <array>
#include <span>

#include "base/format.h"
#include "base/io.h"

namespace spoolpeek {
namespace {

uint64_t DecodeBigEndian(std::span<const char> bytes) {
  uint64_t value = 0;
  for (char b : bytes) value = value << 8 | static_cast<unsigned char>(b);
  return value;
}

}  // namespace

[[nodiscard]] std::expected<Position, base::Error> readPosition(base::File& file) {
  // Both fields in one read: a file with nothing in it stands for offset 0 and count 0.
  std::array<char, 12> fields;
  base::IoResult r = base::ReadFull(file, fields);
  if (r.n == 0 && base::Is(r.err, base::ErrEOF)) return Position{};
  if (r.n < 8) return std::unexpected(base::Errorf("failed to read current offset: %w", r.err));
  if (r.err) {
    // Read on its own, a count with none of its bytes there would have met the end at once.
    const base::Error cause = r.n == 8 && base::Is(r.err, base::ErrUnexpectedEOF) ? base::ErrEOF : r.err;
    return std::unexpected(base::Errorf("failed to read processed events count: %w", cause));
  }
  const std::span<const char> bytes(fields);
  return Position{static_cast<int64_t>(DecodeBigEndian(bytes.first(8))),
                  static_cast<uint32_t>(DecodeBigEndian(bytes.subspan(8)))};
}

[[nodiscard]] std::expected<Position, base::Error> readPosFile(base::FileSystem& fs, const std::string& path) {
  auto file = fs.Open(path);
  if (!file) return std::unexpected(file.error());
  std::expected<Position, base::Error> position;
  if (auto info = (*file)->Stat(); !info) {
    position = std::unexpected(base::Errorf("failed to stat pos file: %w", info.error()));
  } else {
    position = readPosition(**file);
  }
  (*file)->Close().IgnoreError();
  return position;
}

}  // namespace spoolpeek
