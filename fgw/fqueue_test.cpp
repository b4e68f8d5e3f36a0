/*
 * Tests for naming, creating and reading queue files. NewFQueue builds an absolute path whose base
 * name joins source, destination, method and a random UUID, and OpenFQueue parses such a path back
 * into its parts. The QueueFileTest fixture creates queue files in a fresh directory with Create,
 * which writes only the length-prefixed header, appends frames with WriteFqueueData, and reads
 * them back through OpenRead and ReadFqueueData. The tests cover header size and bounds checks,
 * any valid header encoding, truncation at every length, and a reader seeking back over a frame
 * that is still being written.
 */
#include "fgw/fqueue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "base/format.h"
#include "base/hex.h"
#include "fgw/errors.h"
#include "fgw/io.h"
#include "fgw/testing/fixtures.h"
#include "testing/temp_dir.h"

namespace fgw {
namespace {

using namespace std::chrono_literals;
using base::ErrEOF;
using base::ErrUnexpectedEOF;
using fixtures::Bytes;
using fixtures::FixedClock;
using fixtures::kNow;

// Puts a 4-byte big-endian length before the header, the layout WriteHeader writes; a 17-byte
// header gets the prefix 00 00 00 11.
std::string LengthPrefixed(const std::string& header) {
  char prefix[4];
  EncodeBigEndian32(prefix, static_cast<uint32_t>(header.size()));
  return std::string(prefix, 4) + header;
}

// Serializes a header with these fields and version left at its default; the tests compare it with
// the bytes Create writes, so both must use the same serializer.
std::string Encode(uint32_t max_count, int64_t created, int64_t outdate) {
  FQueueHeader header;
  header.set_maxcount(max_count);
  header.set_createdtime(created);
  header.set_outdatetime(outdate);
  return header.SerializeAsString();
}

// The 36-character lowercase form of a version-4 UUID.
bool IsRandomUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Hyphens sit at offsets 8, 13, 18 and 23, giving groups of 8-4-4-4-12 characters, and every
    // other character must be a hex digit.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen != (text[i] == '-')) return false;
    if (!hyphen && std::string_view(base::kHexDigits).find(text[i]) == std::string_view::npos) return false;
  }
  // Offset 14 is the version digit, which must be 4, and offset 19 is the variant digit, which
  // must be one of 8, 9, a or b.
  return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// Two queues made from the same arguments must share every part but the UUID, and String must be
// the base directory joined with Name.
TEST(NewFQueue, NameHasSourceDestinationMethodAndARandomUUID) {
  auto first = NewFQueue("/var/gw", "producer", "kovrinx_gw", "scan-result");
  auto second = NewFQueue("/var/gw", "producer", "kovrinx_gw", "scan-result");
  ASSERT_TRUE(first && second);
  const std::string_view prefix = "producer.kovrinx_gw.scan-result.", suffix = ".log";
  std::string_view name = first->Name();
  ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(suffix)) << name;
  // Stripping the known prefix and the ".log" suffix leaves only the UUID to check.
  name.remove_prefix(prefix.size());
  name.remove_suffix(suffix.size());
  EXPECT_TRUE(IsRandomUUID(name)) << name;
  EXPECT_EQ(first->Dest(), "kovrinx_gw");
  EXPECT_EQ(first->Method(), "scan-result");
  EXPECT_EQ(first->String(), "/var/gw/" + first->Name());
  EXPECT_NE(first->Name(), second->Name());
}

// Doubled and trailing slashes in the base directory are removed when it is joined with the name.
TEST(NewFQueue, PathIsCleanedWhenJoined) {
  auto queue = NewFQueue("/var//gw/", "s", "d", "m");
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->String(), "/var/gw/" + queue->Name());
}

TEST(NewFQueue, RejectsBadArguments) {
  using namespace std::string_view_literals;
  // A directory that is empty or relative gives ErrPathNotAbsolute even when a part is also bad.
  // An empty part, or one holding '.', '/', a NUL byte or invalid UTF-8, gives ErrInvalidName.
  struct Case {
    std::string_view basedir, src, dst, method;
    base::Error want;
    std::string_view text = {};  // when it is not want's own: what the part holds, named
  } cases[] = {
      {"", "s", "d", "m", ErrPathNotAbsolute},
      {"var/gw", "s", "d", "m", ErrPathNotAbsolute},
      {"var/gw", "s", "d", "", ErrPathNotAbsolute},  // the directory is checked first
      {"/gw", "", "d", "m", ErrInvalidName},
      {"/gw", "s", "", "m", ErrInvalidName},
      {"/gw", "s", "d", "", ErrInvalidName},
      {"/gw", "a.b", "d", "m", ErrInvalidName},
      {"/gw", "s", ".", "m", ErrInvalidName},
      {"/gw", "s", "d", "m.", ErrInvalidName},
      // A part must not choose the directory the file lands in.
      {"/gw", "a/b", "d", "m", ErrInvalidName, R"(source "a/b" must not contain '/')"},
      {"/gw", "s", "d", "/etc", ErrInvalidName, R"(method "/etc" must not contain '/')"},
      {"/gw", "s", "d", "m\0x"sv, ErrInvalidName, R"(method "m\x00x" must not contain a NUL byte)"},
      // The index records names as UTF-8; a part that is not could never be found again.
      {"/gw", "p\xff", "d", "m", ErrInvalidName, R"(source "p\xff" is not valid UTF-8: byte 0xff at offset 1)"},
      {"/gw", "s", "d", "caf\xc3", ErrInvalidName, R"(method "caf\xc3" is not valid UTF-8: byte 0xc3 at offset 3)"},
      {"/gw", "s", "d", "\xed\xa0\x80", ErrInvalidName,  // a surrogate
       R"(method "\xed\xa0\x80" is not valid UTF-8: byte 0xed at offset 0)"},
  };
  for (const Case& c : cases) {
    // Each argument is quoted so that a failing case stays readable even when it holds NUL or
    // non-UTF-8 bytes.
    SCOPED_TRACE(::testing::Message() << base::Quote(c.basedir) << " " << base::Quote(c.src) << " "
                                      << base::Quote(c.dst) << " " << base::Quote(c.method));
    auto queue = NewFQueue(c.basedir, c.src, c.dst, c.method);
    ASSERT_FALSE(queue.has_value());
    EXPECT_TRUE(base::Is(queue.error(), c.want));
    // An empty text means the error must be the bare sentinel. Otherwise it is wrapped with a
    // message that quotes the part with \x escapes and names the first bad byte and its offset.
    EXPECT_EQ(queue.error().Text(), c.text.empty() ? c.want.Text() : std::string(c.text));
  }
}

// Two- and three-byte UTF-8 sequences are accepted and appear unchanged in the name.
TEST(NewFQueue, AcceptsUtf8Names) {
  auto queue = NewFQueue("/gw", "caf\xc3\xa9", "d", "\xe2\x9c\x93");
  ASSERT_TRUE(queue.has_value());
  // rfind at position 0 returning 0 is a starts-with check.
  EXPECT_EQ(queue->Name().rfind("caf\xc3\xa9.d.\xe2\x9c\x93.", 0), 0u);
}

// The path must be absolute and is cleaned first, so "//q/./x/../" becomes "/q/". The base name
// splits on dots into source, destination, method and id before ".log". An empty destination still
// parses, and a leading "." stays with the source, so ".a.b.c.d.log" has destination "b".
TEST(OpenFQueue, ParsesQueueFileNames) {
  struct Case {
    std::string path, want_path, dest, method, name;
  } cases[] = {
      {"/q/a.b.c.d.log", "/q/a.b.c.d.log", "b", "c", "a.b.c.d.log"},
      {"/q/a..c.d.log", "/q/a..c.d.log", "", "c", "a..c.d.log"},
      {"/q/.a.b.c.d.log", "/q/.a.b.c.d.log", "b", "c", ".a.b.c.d.log"},
      {"//q/./x/../a.b.c.d.log", "/q/a.b.c.d.log", "b", "c", "a.b.c.d.log"},
      {"/a.b.c.d.log", "/a.b.c.d.log", "b", "c", "a.b.c.d.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto queue = OpenFQueue(c.path);
    ASSERT_TRUE(queue.has_value()) << queue.error().Text();
    EXPECT_EQ(queue->String(), c.want_path);
    EXPECT_EQ(queue->Dest(), c.dest);
    EXPECT_EQ(queue->Method(), c.method);
    EXPECT_EQ(queue->Name(), c.name);
  }
}

TEST(OpenFQueue, RejectsOtherPaths) {
  // The cases are: four or six fields, a relative path, a suffix other than ".log" (including
  // "_tmp"), a trailing slash, and a bare "/log". Each must fail with the bare ErrInvalidName.
  for (std::string path : {"", "/q/a.b.c.log", "/q/a.b.c.d.e.log", "q/a.b.c.d.log", "a.b.c.d.log", "/q/a.b.c.d.txt",
                           "/q/a.b.c.d.log_tmp", "/q/a.b.c.d.log/", "/log"}) {
    SCOPED_TRACE(path);
    auto queue = OpenFQueue(path);
    ASSERT_FALSE(queue.has_value());
    EXPECT_EQ(queue.error(), ErrInvalidName);
  }
}

// A name made by NewFQueue must parse back to the same path, destination and method.
TEST(OpenFQueue, ReadsBackTheNamesItMakes) {
  auto made = NewFQueue("/var/gw", "producer", "kovrinx_gw", "events");
  ASSERT_TRUE(made);
  auto parsed = OpenFQueue(made->String());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->String(), made->String());
  EXPECT_EQ(parsed->Dest(), "kovrinx_gw");
  EXPECT_EQ(parsed->Method(), "events");
}

// Queue files on the real filesystem, in a fresh directory.
class QueueFileTest : public ::testing::Test {
 protected:
  // The fixture uses the operating system's real filesystem, so file modes and leftover entries
  // are the real ones.
  base::FileSystem& fs() { return base::OsFileSystem(); }

  // value() cannot fail here, because the temporary directory path is absolute and the parts are
  // plain.
  FQueue NewQueue() {
    auto queue = NewFQueue(dir_.path(), "src", "dst", "method");
    return queue.value();
  }
  // maxCount 1000 and a 600-second ttl at the fixed clock, so the expected bytes are Encode(1000,
  // kNow, kNow + 600).
  static FQueueHeader Header() { return NewFqueueHeader(1000, 600s, FixedClock).value(); }

  // On failure this records a non-fatal failure and returns nullptr, so callers must ASSERT_TRUE
  // on the result before they use it.
  std::unique_ptr<base::File> Create(const FQueue& queue) {
    auto file = queue.Create(fs(), Header());
    EXPECT_TRUE(file.has_value()) << file.error().Text();
    return file ? std::move(*file) : nullptr;
  }

  // A queue file holding exactly these bytes.
  FQueue FileWith(const std::string& bytes) {
    // Every call writes the same valid queue-file name, so each case in a loop replaces the
    // previous file.
    const std::string path = dir_.Join("src.dst.method.id.log");
    testing_support::WriteFileOrDie(path, bytes);
    return OpenFQueue(path).value();
  }

  // The empty scratch span makes WriteFqueueData allocate its own frame buffer. Because the helper
  // returns void, ASSERT_FALSE only leaves the helper, but the failure is still recorded.
  static void Append(base::File& file, std::string_view payload) { ASSERT_FALSE(WriteFqueueData(file, {}, payload)); }

  std::vector<std::string> DirEntries() const { return fixtures::FileNames(dir_.path()); }

  testing_support::TempDir dir_;
  // Scratch for the frame header, reused by every ReadFqueueData call in a test.
  std::array<char, FrameHeaderSize> frame_;
};

// After Create, only the final file exists, no "_tmp" entry is left, and it holds exactly the
// 4-byte prefix and the 17-byte header.
TEST_F(QueueFileTest, CreateWritesTheHeaderOnlyAndLeavesNoTemporaryFile) {
  FQueue queue = NewQueue();
  ASSERT_TRUE(Create(queue));
  EXPECT_EQ(DirEntries(), std::vector<std::string>{queue.Name()});
  EXPECT_EQ(testing_support::ReadFileOrDie(queue.String()), LengthPrefixed(Encode(1000, kNow, kNow + 600)));

  // The umask can only be read by setting it, so it is set to 0 and restored at once. The created
  // file must have mode 0644 less the umask.
  mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  struct stat st;
  ASSERT_EQ(::stat(queue.String().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~umask_now);
}

// Includes an empty payload to show that a zero-length frame survives the round trip. The writer
// is closed before OpenRead so that all frames are on disk.
TEST_F(QueueFileTest, CreatedFileAppendsFramesThatOpenReadFinds) {
  FQueue queue = NewQueue();
  auto writer = Create(queue);
  ASSERT_TRUE(writer);
  Append(*writer, "first");
  Append(*writer, "");
  Append(*writer, "third");
  ASSERT_FALSE(writer->Close());

  auto opened = queue.OpenRead(fs(), FixedClock);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->header.maxcount(), 1000u);
  EXPECT_EQ(opened->header.createdtime(), kNow);
  EXPECT_EQ(opened->header.outdatetime(), kNow + 600);
  for (std::string_view want : {"first", "", "third"}) {
    ReadResult r = ReadFqueueData(*opened->file, frame_);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.payload, want);
  }
  // A clean end after the last frame is ErrEOF with nothing consumed, which a reader can tell
  // apart from a partial frame.
  ReadResult end = ReadFqueueData(*opened->file, frame_);
  EXPECT_EQ(end.err, ErrEOF);
  EXPECT_EQ(end.consumed, 0);
}

TEST_F(QueueFileTest, CreateReplacesAnExistingFile) {
  FQueue queue = NewQueue();
  testing_support::WriteFileOrDie(queue.String(), "old records that must go");
  ASSERT_TRUE(Create(queue));
  // 21 bytes is the 4-byte prefix plus the 17-byte header, so none of the old content is left.
  EXPECT_EQ(testing_support::ReadFileOrDie(queue.String()).size(), 21u);
}

TEST_F(QueueFileTest, CreateTruncatesALeftoverTemporaryFile) {
  FQueue queue = NewQueue();
  // A leftover temporary file larger than the header must be truncated, not written over in place,
  // or its tail would remain.
  testing_support::WriteFileOrDie(queue.String() + "_tmp", std::string(4096, 'x'));
  ASSERT_TRUE(Create(queue));
  EXPECT_EQ(DirEntries(), std::vector<std::string>{queue.Name()});
  EXPECT_EQ(testing_support::ReadFileOrDie(queue.String()), LengthPrefixed(Encode(1000, kNow, kNow + 600)));
}

// Whatever else took the temporary name is replaced, never followed out of the directory.
TEST_F(QueueFileTest, CreateReplacesALeftoverThatIsNoRegularFile) {
  testing_support::TempDir elsewhere;
  const std::string outside = elsewhere.Join("kept");
  testing_support::WriteFileOrDie(outside, "not the gateway's");
  // One lambda puts a symlink to a file in another directory at the temporary name, the other puts
  // a directory there. Create must replace either one, and the outside file must keep its content.
  for (auto leave : std::initializer_list<void (*)(const std::string&, const std::string&)>{
           [](const std::string&temp, const std::string&target) { std::filesystem::create_symlink(target, temp); },
           [](const std::string&temp, const std::string&) { std::filesystem::create_directory(temp); }}) {
    FQueue queue = NewQueue();
    leave(queue.String() + "_tmp", outside);
    ASSERT_TRUE(Create(queue));
    EXPECT_EQ(DirEntries(), std::vector<std::string>{queue.Name()});
    EXPECT_EQ(testing_support::ReadFileOrDie(queue.String()), LengthPrefixed(Encode(1000, kNow, kNow + 600)));
    // Removing the file keeps DirEntries of the next iteration down to that queue's single name,
    // since each iteration uses a new UUID.
    std::filesystem::remove(queue.String());
  }
  EXPECT_EQ(testing_support::ReadFileOrDie(outside), "not the gateway's");
}

TEST_F(QueueFileTest, CreateInAMissingDirectoryNamesTheTemporaryFile) {
  auto queue = NewFQueue(dir_.Join("missing"), "s", "d", "m");
  ASSERT_TRUE(queue);
  auto file = queue->Create(fs(), Header());
  ASSERT_FALSE(file.has_value());
  const std::string temp = queue->String() + "_tmp";
  // The message names the temporary path, and base::Is still finds ErrNotExist through the
  // wrapping.
  EXPECT_EQ(file.error().Text(),
            "failed to create temporary FQueue file '" + temp + "': open " + temp + ": no such file or directory");
  EXPECT_TRUE(base::Is(file.error(), base::ErrNotExist));
}

TEST_F(QueueFileTest, OpenReadOfAMissingFileReturnsTheOpenError) {
  FQueue queue = NewQueue();
  // Uses the default clock, and the result is the open error's own text with no extra wrapping.
  auto opened = queue.OpenRead(fs());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Text(), "open " + queue.String() + ": no such file or directory");
  EXPECT_TRUE(base::Is(opened.error(), base::ErrNotExist));
}

// Valid sizes are 1 to 32, and the prefix is read as signed, so 0xFFFFFFFF is -1 and 0x80000000 is
// -2147483648. The size-33 case appends 16 zero bytes so that all 33 bytes exist and the failure
// comes from the bound, not from a short read.
TEST_F(QueueFileTest, OpenReadChecksTheHeaderSize) {
  const std::string header = Encode(1000, kNow, kNow + 600);
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {Bytes({0, 0, 0, 0}) + header, "invalid header size 0"},
      {Bytes({0, 0, 0, 33}) + header + std::string(16, '\0'), "invalid header size 33"},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + header, "invalid header size -1"},
      {Bytes({0x80, 0, 0, 0}) + header, "invalid header size -2147483648"},
  };
  for (const Case& c : cases) {
    FQueue queue = FileWith(c.bytes);
    auto opened = queue.OpenRead(fs(), FixedClock);
    ASSERT_FALSE(opened.has_value()) << c.want;
    EXPECT_EQ(opened.error().Text(), c.want);
  }
}

// Any valid encoding within the 32-byte bound: fields out of order, an unknown field and a
// version.
TEST_F(QueueFileTest, OpenReadAcceptsAnyValidEncodingUpTo32Bytes) {
  const std::string header = Bytes({0xA8, 0x01, 0xD8, 0xE6, 0xCF, 0xAA, 0x06,  // outdateTime kNow + 600
                                    0x08, 0x07,                                // version 7
                                    0x12, 0x0B, 'p',  'a',  'd',  'd',  'i',  'n', 'g', '.', '.', '.', '.',  // field 2
                                    0xA0, 0x01, 0x80, 0xE2, 0xCF, 0xAA, 0x06,  // createdTime kNow
                                    0x50, 0xE8, 0x07});                        // maxCount 1000
  // 32 bytes is exactly the upper bound on the header size.
  ASSERT_EQ(header.size(), 32u);
  // One frame with a one-byte payload follows the header, to show that the reader is left at the
  // first frame.
  FQueue queue = FileWith(LengthPrefixed(header) + Bytes({0x7E, 0, 0, 0, 1, 0x7E, '!'}));
  auto opened = queue.OpenRead(fs(), FixedClock);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->header.maxcount(), 1000u);
  EXPECT_EQ(opened->header.createdtime(), kNow);
  EXPECT_EQ(opened->header.outdatetime(), kNow + 600);
  EXPECT_EQ(ReadFqueueData(*opened->file, frame_).payload, "!");
}

TEST_F(QueueFileTest, OpenReadRejectsAnUndecodableHeader) {
  // Each header has a valid length prefix but bytes that do not decode; the message must name the
  // file.
  for (const std::string& header : {Bytes({0x50}), Bytes({0x00, 0x00}), Bytes({0x12, 0x05, 'a'})}) {
    FQueue queue = FileWith(LengthPrefixed(header));
    auto opened = queue.OpenRead(fs(), FixedClock);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().Text(),
              "failed to unmarshal header from file '" + queue.String() + "': malformed protobuf encoding");
  }
}

// maxCount may be 0 to 1000, and outdateTime may lie up to an hour after now. When both bounds
// fail, ErrInvalidTTL is reported, because the time is checked first.
TEST_F(QueueFileTest, OpenReadChecksTheHeaderBounds) {
  struct Case {
    uint32_t max_count;
    int64_t outdate;
    base::Error want;
  } cases[] = {
      {1000, kNow + 600, {}},
      {0, kNow + 600, {}},
      {1000, kNow - 86400, {}},  // outdated: the gateway's decision, not an error here
      {1000, kNow + 3600, {}},
      {1001, kNow + 600, ErrInvalidMaxCount},
      {1000, kNow + 3601, ErrInvalidTTL},
      {1000, kNow + 7200, ErrInvalidTTL},
      {1001, kNow + 7200, ErrInvalidTTL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "maxCount " << c.max_count << ", outdate now+" << c.outdate - kNow);
    FQueue queue = FileWith(LengthPrefixed(Encode(c.max_count, kNow, c.outdate)));
    auto opened = queue.OpenRead(fs(), FixedClock);
    if (c.want) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), c.want);  // bare, not wrapped
    } else {
      EXPECT_TRUE(opened.has_value()) << opened.error().Text();
    }
  }
}

// A file cut at any length, as a crash or a reader racing the writer leaves it, reads as the
// whole frames before the cut and then an end-of-input error, never anything else.
TEST_F(QueueFileTest, TruncationAtEveryLengthEndsInEOF) {
  FQueue queue = NewQueue();
  const std::vector<std::string> payloads = {"abc", "", "a longer payload", "z"};
  {
    auto writer = Create(queue);
    ASSERT_TRUE(writer);
    for (const std::string& p : payloads) Append(*writer, p);
  }
  const std::string whole = testing_support::ReadFileOrDie(queue.String());
  // 21 is the 4-byte prefix plus the 17-byte header.
  const size_t header_end = 21;
  std::vector<size_t> frame_ends = {header_end};
  // Each frame ends FrameHeaderSize plus its payload size after the previous one; the last end
  // must match the file size.
  for (const std::string& p : payloads) frame_ends.push_back(frame_ends.back() + FrameHeaderSize + p.size());
  ASSERT_EQ(frame_ends.back(), whole.size());

  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    FQueue cut_queue = FileWith(whole.substr(0, cut));
    const std::string path = cut_queue.String();
    auto opened = cut_queue.OpenRead(fs(), FixedClock);
    if (cut < header_end) {
      ASSERT_FALSE(opened.has_value());
      const base::Error& err = opened.error();
      // A cut at 0 or 4 meets the end before a field has started, which gives ErrEOF. Any cut
      // inside the size field or the header gives ErrUnexpectedEOF.
      EXPECT_TRUE(base::Is(err, cut == 0 || cut == 4 ? ErrEOF : ErrUnexpectedEOF)) << err.Text();
      if (cut < 4) {
        EXPECT_EQ(err.Text().rfind("failed to read header size from file '" + path + "': ", 0), 0u) << err.Text();
      } else {
        // The header message reports the bytes read out of 17; a cut at 10 gives "(6/17)".
        EXPECT_EQ(err.Text().rfind(base::Sprintf("failed to read header (%d/17) from file '%s': ", cut - 4, path), 0),
                  0u)
            << err.Text();
      }
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    size_t records = 0;
    ReadResult r;
    for (;;) {
      // The previous payload string is moved back in so its buffer is reused; ReadFqueueData
      // clears it first.
      r = ReadFqueueData(*opened->file, frame_, std::move(r.payload));
      if (r.err) break;
      ASSERT_LT(records, payloads.size());
      EXPECT_EQ(r.payload, payloads[records]);
      ++records;
    }
    // What is left after the whole frames: nothing, or part of one frame.
    const int64_t rest = static_cast<int64_t>(cut - frame_ends[records]);
    // A rest equal to FrameHeaderSize means the frame header is whole and no payload byte was
    // read, which stays ErrEOF. Any other partial rest is ErrUnexpectedEOF.
    EXPECT_EQ(r.err, rest == 0 || rest == static_cast<int64_t>(FrameHeaderSize) ? ErrEOF : ErrUnexpectedEOF)
        << r.err.Text();
    // Nothing counts as consumed until the frame header is whole; after that, every byte before
    // the cut does.
    EXPECT_EQ(r.consumed, rest < static_cast<int64_t>(FrameHeaderSize) ? 0 : rest);
  }
}

// A reader that meets a frame still being written seeks back to its start and reads it
// whole once the writer has finished it.
TEST_F(QueueFileTest, TornFrameReadsWholeAfterSeekingBack) {
  FQueue queue = NewQueue();
  auto writer = Create(queue);
  ASSERT_TRUE(writer);
  // The frame is encoded in memory so that it can be written to the file in two pieces.
  base::StringWriter frame;
  ASSERT_FALSE(WriteFqueueData(frame, {}, "payload"));
  // The first 9 bytes are the 6-byte frame header and 3 payload bytes, leaving the frame torn.
  ASSERT_FALSE(base::WriteAll(*writer, frame.bytes().substr(0, 9)));

  auto opened = queue.OpenRead(fs(), FixedClock);
  ASSERT_TRUE(opened.has_value());
  // Seeking 0 from the current position reports where the first frame starts, 21 bytes in.
  auto start = opened->file->Seek(0, base::Whence::kCurrent);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(*start, 21);
  EXPECT_EQ(ReadFqueueData(*opened->file, frame_).err, ErrUnexpectedEOF);

  ASSERT_FALSE(base::WriteAll(*writer, frame.bytes().substr(9)));
  // The failed read consumed part of the frame, so the reader must return to the frame start
  // before it reads again.
  ASSERT_TRUE(opened->file->Seek(*start, base::Whence::kStart).has_value());
  ReadResult r = ReadFqueueData(*opened->file, frame_);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.payload, "payload");
}

}  // namespace
}  // namespace fgw
