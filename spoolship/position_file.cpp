/*
 * Reads and writes the 12-byte position record: an 8-byte signed offset followed by a 4-byte
 * record count, both big-endian. readPosition treats a missing or empty file as nothing read yet.
 * writePosition writes a temporary file, syncs it and renames it over the old one.
 */
#include "spoolship/position_file.h"

#include <array>

#include "base/format.h"
#include "base/io.h"

namespace spoolship {
namespace {

constexpr size_t kPositionSize = 12;

// Most significant byte first: the bytes 00 00 01 02 with width 4 give 258.
uint64_t decodeBigEndian(const char* bytes, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

void encodeBigEndian(char* out, uint64_t value, int width) {
  // Fills from the last byte backwards, shifting value down 8 bits each time, so 258 with width 4
  // becomes 00 00 01 02.
  for (int i = width - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<char>(value & 0xff);
}

}  // namespace

std::string positionFileName(const std::string& queue_name) {
  // Expects a name ending in "log": "q.log" gives "q.pos".
  return queue_name.substr(0, queue_name.size() - 3) + "pos";  // "log" off
}

[[nodiscard]] std::expected<Position, base::Error> readPosition(base::FileSystem& fs, const std::string& path) {
  auto file = fs.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
  if (!file) {
    if (base::Is(file.error(), base::ErrNotExist)) return Position{};
    return std::unexpected(base::Errorf("failed to open position file: %w", file.error()));
  }
  std::array<char, kPositionSize> fields;
  base::IoResult r = base::ReadFull(**file, fields);
  (*file)->Close().IgnoreError();
  // Only a file with no bytes at all is read as empty; a short read of 1 to 11 bytes falls through
  // to the error below.
  if (r.n == 0 && base::Is(r.err, base::ErrEOF)) return Position{};
  if (r.err) return std::unexpected(base::Errorf("failed to read position file %s: %w", path, r.err));
  return Position{static_cast<int64_t>(decodeBigEndian(fields.data(), 8)),
                  static_cast<uint32_t>(decodeBigEndian(fields.data() + 8, 4))};
}

base::Error writePosition(base::FileSystem& fs, const std::string& path, Position position) {
  std::array<char, kPositionSize> fields;
  encodeBigEndian(fields.data(), static_cast<uint64_t>(position.offset), 8);
  encodeBigEndian(fields.data() + 8, position.records, 4);
  const std::string tmp = path + "_tmp";
  auto file = base::CreateRegularFile(fs, tmp, base::kWriteOnly | base::kTruncate, 0644);
  if (!file) return base::Errorf("failed to create position file: %w", file.error());
  base::Error err = base::WriteAll(**file, std::string_view(fields.data(), fields.size()));
  if (!err) err = (*file)->Sync();
  base::Error closed = (*file)->Close();
  // A close error is reported only when writing and syncing succeeded, so the first failure is the
  // one kept.
  if (!err) err = closed;
  if (!err) err = fs.Rename(tmp, path);
  if (err) {
    // Leaves the old position file untouched, since the rename did not happen.
    fs.Remove(tmp).IgnoreError();
    return base::Errorf("failed to write position file %s: %w", path, err);
  }
  return {};
}

}  // namespace spoolship
