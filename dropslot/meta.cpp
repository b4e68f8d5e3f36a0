#include "dropslot/meta.h"

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "base/io.h"
#include "base/json/json.h"
#include "base/path.h"
#include "fgw/uuid.h"

namespace dropslot {
namespace {

// Members of other names are skipped unconverted, as struct decoding ignores them: a number
// there that no double holds does not stop every write.
const base::JsonDecodedMembers kDecodedMembers = {{"files"}, {}, {"file_name", "objects_in_file", "creation_time"}};

base::Error TypeError(const base::JsonValue& v, std::string_view where, std::string_view want) {
  return base::Errorf("cannot unmarshal %s into %s of type %s", base::JsonKindName(v), where, want);
}

// Struct decoding applies every member that binds to a field, in order: a later value
// replaces an earlier one, and null leaves a string or integer field as it was.
base::Error DecodeString(const base::JsonValue& v, const char* name, std::string& field) {
  if (v.IsNull()) return {};
  if (!v.IsString()) return TypeError(v, name, "string");
  field.assign(v.GetString(), v.GetStringLength());
  return {};
}

base::Error DecodeInt64(const base::JsonValue& v, const char* name, int64_t& field,
                        const base::JsonNumberTexts& numbers) {
  if (v.IsNull()) return {};
  auto n = base::JsonToInt64(v, name, &numbers);
  if (!n) return n.error();
  field = *n;
  return {};
}

base::Error DecodeEntryMember(std::string_view name, const base::JsonValue& v, MetaEntry& entry,
                              const base::JsonNumberTexts& numbers) {
  if (base::JsonFieldNameMatches(name, "file_name")) return DecodeString(v, "file_name", entry.FileName);
  if (base::JsonFieldNameMatches(name, "objects_in_file")) {
    return DecodeInt64(v, "objects_in_file", entry.ObjectsInFile, numbers);
  }
  if (base::JsonFieldNameMatches(name, "creation_time"))
    return DecodeInt64(v, "creation_time", entry.CreationTime, numbers);
  return {};
}

[[nodiscard]] std::expected<MetaEntry, base::Error> DecodeEntry(const base::JsonValue& v, const std::string& key,
                                                                const base::JsonNumberTexts& numbers) {
  MetaEntry entry;
  if (v.IsNull()) return entry;
  if (!v.IsObject()) return std::unexpected(TypeError(v, "files[" + key + "]", "object"));
  for (const auto& member : v.GetObject()) {
    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
    if (base::Error err = DecodeEntryMember(name, member.value, entry, numbers)) return std::unexpected(err);
  }
  return entry;
}

// A "files" object merges into the table, so a repeated "files" member adds its keys; each
// entry is decoded afresh, so of a key given twice the later entry is the one kept. A "files"
// of null empties the table.
base::Error DecodeFiles(const base::JsonValue& files, MetaFile& meta, const base::JsonNumberTexts& numbers) {
  if (files.IsNull()) {
    meta.Files.clear();
    return {};
  }
  if (!files.IsObject()) return TypeError(files, "files", "object");
  for (const auto& member : files.GetObject()) {
    std::string key(member.name.GetString(), member.name.GetStringLength());
    auto entry = DecodeEntry(member.value, key, numbers);
    if (!entry) return entry.error();
    meta.Files[key] = std::move(*entry);
  }
  return {};
}

[[nodiscard]] std::expected<MetaFile, base::Error> DecodeMeta(const base::JsonValue& doc,
                                                              const base::JsonNumberTexts& numbers) {
  MetaFile meta;
  if (doc.IsNull()) return meta;
  if (!doc.IsObject()) return std::unexpected(TypeError(doc, "meta file", "object"));
  for (const auto& member : doc.GetObject()) {
    if (!base::JsonFieldNameMatches({member.name.GetString(), member.name.GetStringLength()}, "files")) continue;
    if (base::Error err = DecodeFiles(member.value, meta, numbers)) return std::unexpected(err);
  }
  return meta;
}

}  // namespace

std::string metaKey(std::string_view producer, std::string_view method) {
  std::string key(producer);
  key += '.';
  key += method;
  return key;
}

[[nodiscard]] std::expected<MetaFile, base::Error> loadMeta(base::File& meta) {
  std::string text;
  if (base::Error err = readMetaText(meta, text)) return std::unexpected(err);
  return parseMeta(text);
}

[[nodiscard]] base::Error readMetaText(base::File& meta, std::string& text) {
  text.clear();
  auto info = meta.Stat();
  if (!info) return base::Errorf("failed to get meta file stats: %w", info.error());
  if (info->size == 0) return {};
  // Room for all of it and the read that finds its end, so that a large index is read in one
  // piece, not in doubling ones, each copied into the next.
  text.reserve(static_cast<size_t>(info->size) + 256);
  if (base::Error err = base::ReadAll(meta, text)) return base::Errorf("failed to parse meta file: %w", err);
  return {};
}

[[nodiscard]] std::expected<MetaFile, base::Error> parseMeta(std::string_view text) {
  if (text.empty()) return MetaFile{};
  // The counts are integer fields, which read "-0" as 0.
  // The numbers' texts, so that an error quotes a count as the file holds it.
  base::JsonNumberTexts numbers;
  auto doc = base::ParseJson(text, base::JsonMinusZero::kAsInteger, &kDecodedMembers, &numbers);
  if (!doc) return std::unexpected(base::Errorf("failed to parse meta file: %w", doc.error()));
  auto decoded = DecodeMeta(*doc, numbers);
  if (!decoded) return std::unexpected(base::Errorf("failed to parse meta file: %w", decoded.error()));
  return decoded;
}

std::string encodeMeta(const MetaFile& meta) {
  std::string out;
  base::JsonWriter w(out, 2);
  w.BeginObject();
  w.Key("files");
  w.BeginObject();
  for (const auto& [key, entry] : meta.Files) {  // std::map iterates in byte order
    w.Key(key);
    w.BeginObject();
    w.Key("file_name");
    w.String(entry.FileName);
    w.Key("objects_in_file");
    w.Int(entry.ObjectsInFile);
    w.Key("creation_time");
    w.Int(entry.CreationTime);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  out += '\n';
  return out;
}

size_t metaRoom(const MetaFile& meta, const std::vector<std::string>& keys) {
  MetaFile longest = meta;
  for (const std::string& key : keys) longest.Files[key] = longestMetaEntry(key);
  return encodeMeta(longest).size();
}

MetaEntry longestMetaEntry(const std::string& key) {
  // A queue file's name holds the key's two parts, so it escapes alike; the rest of it is
  // ".kovrinx_gw." in the middle and ".<uuid>.log" at the end.
  return MetaEntry{key + std::string(52, 'x'), INT64_MIN, INT64_MIN};
}

namespace {

// The replacement keeps who may write the index. A process that is not root may give a file
// only a group it belongs to, and no other owner: then it keeps what it may, and the mode,
// which decides what the others may do, stays in any case.
base::Error KeepOwnerAndMode(base::File& file, const base::FileInfo& of) {
  if (file.Chown(of.uid, of.gid)) file.Chown(-1, of.gid).IgnoreError();
  if (base::Error err = file.Chmod(of.mode)) {
    return base::Errorf("failed to set the mode of temporary meta file: %w", err);
  }
  return {};
}

// What passes through to the file, counted for the cut after it.
class CountingWriter : public base::Writer {
 public:
  explicit CountingWriter(base::Writer& to) : to_(to) {}
  base::IoResult Write(std::string_view data) override {
    base::IoResult r = to_.Write(data);
    count_ += r.n;
    return r;
  }
  size_t count() const { return count_; }

 private:
  base::Writer& to_;
  size_t count_ = 0;
};

}  // namespace

[[nodiscard]] std::expected<PendingMeta, base::Error> PendingMeta::Prepare(base::FileSystem& fs, const std::string& dir,
                                                                           size_t room) {
  PendingMeta pending(fs, base::JoinPath(dir, kMetaFileName));
  auto replaced = fs.Stat(pending.path_);
  if (!replaced && !base::Is(replaced.error(), base::ErrNotExist)) {
    return std::unexpected(base::Errorf("failed to get meta file stats: %w", replaced.error()));
  }
  // A leftover that is no regular file (a directory, a link) must not block every write.
  auto file = base::CreateRegularFile(fs, pending.tmp_, base::kWriteOnly | base::kTruncate, 0644);
  if (!file && base::Is(file.error(), base::ErrNotRegular)) {
    // A directory that still holds something is not removed with what it holds: the
    // replacement takes a name of its own beside it.
    auto suffix = fgw::NewRandomUUID();
    if (!suffix) return std::unexpected(base::Errorf("failed to name temporary meta file: %w", suffix.error()));
    pending.tmp_ += "." + *suffix;
    file = fs.OpenFile(pending.tmp_, base::kWriteOnly | base::kCreate | base::kExclusive | base::kRegularOnly, 0644);
  }
  if (!file) return std::unexpected(base::Errorf("failed to create temporary meta file: %w", file.error()));
  pending.file_ = std::move(*file);
  if (replaced) {
    if (base::Error err = KeepOwnerAndMode(*pending.file_, *replaced)) return std::unexpected(err);
  }
  // Blanks after the index are ignored by every reader, so the room can be left as it is. They
  // go in pieces, so that the room of a large index takes no second copy of it in memory.
  const std::string blanks(std::min<size_t>(room, size_t{64} << 10), ' ');
  for (size_t left = room; left > 0; left -= std::min(left, blanks.size())) {
    if (base::Error err = base::WriteAll(*pending.file_, std::string_view(blanks).substr(0, left))) {
      return std::unexpected(base::Errorf("failed to write meta file: %w", err));
    }
  }
  return pending;
}

PendingMeta::~PendingMeta() {
  if (file_ == nullptr) return;
  file_.reset();
  fs_->Remove(tmp_).IgnoreError();  // the previous index stays in place
}

base::Error PendingMeta::Commit(const MetaFile& meta) {
  const std::string text = encodeMeta(meta);
  return Commit([&](base::Writer& out) { return base::WriteAll(out, text); });
}

base::Error PendingMeta::Commit(const std::function<base::Error(base::Writer&)>& write) {
  base::Error err = WriteAt0(write);
  // Synced before the rename, so that the name never reaches the disk before what it names.
  if (!err) {
    if (base::Error synced = file_->Sync()) err = base::Errorf("failed to sync temporary meta file: %w", synced);
  }
  if (!err) {
    base::Error closed = file_->Close();
    file_.reset();
    if (closed)
      err = base::Errorf("failed to close temporary meta file: %w", closed);
    else if (base::Error renamed = fs_->Rename(tmp_, path_))
      err = base::Errorf("failed to replace meta file: %w", renamed);
  }
  if (err) {
    file_.reset();
    fs_->Remove(tmp_).IgnoreError();
  }
  return err;
}

base::Error PendingMeta::WriteAt0(const std::function<base::Error(base::Writer&)>& write) {
  if (auto at = file_->Seek(0, base::Whence::kStart); !at)
    return base::Errorf("failed to seek meta file: %w", at.error());
  CountingWriter out(*file_);
  if (base::Error err = write(out)) return base::Errorf("failed to write meta file: %w", err);
  if (base::Error err = file_->Truncate(static_cast<int64_t>(out.count()))) {
    return base::Errorf("failed to truncate meta file: %w", err);
  }
  return {};
}

base::Error saveMeta(base::FileSystem& fs, const std::string& dir, const MetaFile& meta) {
  auto pending = PendingMeta::Prepare(fs, dir, 0);
  if (!pending) return pending.error();
  return pending->Commit(meta);
}

}  // namespace dropslot
