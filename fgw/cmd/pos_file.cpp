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

std::expected<Position, base::Error> ReadPosition(base::File& file) {
  auto info = file.Stat();
  if (!info) return std::unexpected(base::Errorf("failed to stat pos file: %w", info.error()));
  if (info->size == 0) return Position{};

  std::array<char, 8> offset;
  base::IoResult r = base::ReadFull(file, offset);
  if (r.err) return std::unexpected(base::Errorf("failed to read current offset: %w", r.err));
  std::array<char, 4> count;
  r = base::ReadFull(file, count);
  if (r.err) return std::unexpected(base::Errorf("failed to read processed events count: %w", r.err));
  return Position{static_cast<int64_t>(DecodeBigEndian(offset)), static_cast<uint32_t>(DecodeBigEndian(count))};
}

}  // namespace

std::expected<Position, base::Error> readPosFile(base::FileSystem& fs, const std::string& path) {
  auto file = fs.Open(path);
  if (!file) return std::unexpected(file.error());
  auto position = ReadPosition(**file);
  (*file)->Close().IgnoreError();
  return position;
}

}  // namespace spoolpeek
