#include "fgw/fqueue.h"

#include <array>

#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "fgw/errors.h"
#include "fgw/queue_format.h"
#include "fgw/uuid.h"

namespace fgw {
namespace {

constexpr char kSeparator = '.';

// The offset of the first byte of text that does not begin a valid UTF-8 sequence, or npos.
size_t FirstInvalidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text.substr(i));
    if (!r.valid) return i;
    i += r.size;
  }
  return std::string_view::npos;
}

// Why part cannot be the part of a name that role names, or success. The index records names
// as valid UTF-8, so a part that is not would be written there changed, and the entry would
// never name its file again; "/" or NUL would make it more than one element of the path.
base::Error NamePartError(std::string_view role, std::string_view part) {
  if (part.empty() || part.find(kSeparator) != std::string_view::npos) return ErrInvalidName;
  if (part.find('/') != std::string_view::npos) {
    return base::Error::Wrap(base::Sprintf("%s %q must not contain '/'", role, part), ErrInvalidName);
  }
  if (part.find('\0') != std::string_view::npos) {
    return base::Error::Wrap(base::Sprintf("%s %q must not contain a NUL byte", role, part), ErrInvalidName);
  }
  if (const size_t at = FirstInvalidUtf8(part); at != std::string_view::npos) {
    return base::Error::Wrap(base::Sprintf("%s %q is not valid UTF-8: byte 0x%x at offset %d", role, part,
                                           static_cast<unsigned char>(part[at]), at),
                             ErrInvalidName);
  }
  return {};
}

// Writes the header into the open temporary file and moves the file into place.
base::Error FinishTempFile(base::FileSystem& fs, base::File& file, std::string_view encoded, const std::string& path) {
  const std::string& temp = file.Path();
  if (base::Error err = WriteHeader(file, encoded, temp)) return err;
  if (base::Error err = file.Sync()) {
    return base::Errorf("failed to sync temporary file '%s': %w", temp, err);
  }
  if (base::Error err = file.Close()) {
    return base::Errorf("failed to close temporary file '%s': %w", temp, err);
  }
  if (base::Error err = fs.Rename(temp, path)) {
    return base::Errorf("failed to rename temporary file '%s' to '%s': %w", temp, path, err);
  }
  return {};
}

// Removes the temporary file when the creation ends before its rename in a way that returns
// no error: an allocation that fails throws past every error return (and may do so after
// the file was made but before its handle was). The name is random, so no later run would
// take it again.
struct TemporaryFileGuard {
  base::FileSystem& fs;
  const std::string& path;
  bool renamed = false;
  ~TemporaryFileGuard() {
    if (renamed) return;
    try {
      fs.Remove(path).IgnoreError();
    } catch (...) {  // no memory for the error: nothing more can be done on the way out
    }
  }
};

}  // namespace

FQueue::FQueue(std::string basedir, std::string name, std::string method, std::string dest)
    : basedir_(std::move(basedir)), name_(std::move(name)), method_(std::move(method)), dest_(std::move(dest)) {}

std::string FQueue::String() const { return base::JoinPath(basedir_, name_); }

[[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> FQueue::Create(base::FileSystem& fs,
                                                                                     const FQueueHeader& header) const {
  std::string encoded;
  if (!header.SerializeToString(&encoded)) {
    return std::unexpected(base::Errorf("failed to marshal header: %w", base::Error::New("encoding failed")));
  }
  const std::string path = String();
  const std::string temp = path + kTempSuffix;
  TemporaryFileGuard guard{fs, temp};
  // A leftover temporary file is truncated and reused; whatever else is there is replaced,
  // never followed out of the directory.
  auto file = base::CreateRegularFile(fs, temp, base::kReadWrite | base::kTruncate, kFileMode);
  if (!file) {
    return std::unexpected(base::Errorf("failed to create temporary FQueue file '%s': %w", temp, file.error()));
  }
  if (base::Error err = FinishTempFile(fs, **file, encoded, path)) {
    teardownFile(fs, **file);
    return std::unexpected(err);
  }
  guard.renamed = true;
  auto final_file = fs.OpenFile(path, base::kReadWrite | base::kAppend | base::kRegularOnly, kFileMode);
  if (!final_file) {
    return std::unexpected(base::Errorf("failed to open FQueue file '%s': %w", path, final_file.error()));
  }
  return std::move(*final_file);
}

[[nodiscard]] std::expected<OpenedFQueue, base::Error> FQueue::OpenRead(base::FileSystem& fs, Clock clock) const {
  auto file = fs.Open(String());
  if (!file) return std::unexpected(file.error());
  auto header = ReadHeader(**file, (*file)->Path(), clock);
  if (!header) {
    (*file)->Close().IgnoreError();
    return std::unexpected(header.error());
  }
  return OpenedFQueue{std::move(*file), std::move(*header)};
}

[[nodiscard]] std::expected<FQueue, base::Error> NewFQueue(std::string_view basedir, std::string_view src,
                                                           std::string_view dst, std::string_view method) {
  if (!base::IsAbsPath(basedir)) return std::unexpected(ErrPathNotAbsolute);
  for (auto [role, part] : {std::pair{"source", src}, {"destination", dst}, {"method", method}}) {
    if (base::Error err = NamePartError(role, part)) return std::unexpected(err);
  }
  std::string name;
  for (std::string_view part : {src, dst, method}) {
    name += part;
    name += kSeparator;
  }
  auto uuid = NewRandomUUID();
  if (!uuid) return std::unexpected(uuid.error());
  name += *uuid;
  name += ".log";
  return FQueue(std::string(basedir), std::move(name), std::string(method), std::string(dst));
}

[[nodiscard]] std::expected<FQueue, base::Error> OpenFQueue(std::string_view path) {
  if (!base::IsAbsPath(path) || !path.ends_with("log")) return std::unexpected(ErrInvalidName);
  std::string name = base::BaseName(path);
  // A leading "." belongs to the source (a hidden file), not to the separators.
  std::array<size_t, 4> separators;
  size_t found = 0;
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] != kSeparator) continue;
    if (found == separators.size()) return std::unexpected(ErrInvalidName);
    separators[found++] = i;
  }
  if (found != separators.size()) return std::unexpected(ErrInvalidName);
  auto between = [&name](size_t from, size_t to) { return name.substr(from + 1, to - from - 1); };
  std::string dest = between(separators[0], separators[1]);
  std::string method = between(separators[1], separators[2]);
  return FQueue(base::DirName(path), std::move(name), std::move(method), std::move(dest));
}

void teardownFile(base::FileSystem& fs, base::File& file) {
  file.Close().IgnoreError();
  fs.Remove(file.Path()).IgnoreError();
}

}  // namespace fgw
