/*
 * Tests Error identity and the chain walk. Sentinels stay recognisable through Errorf's %w
 * wrapping and through copies, while %v copies only the text. Join and As reach every cause, and
 * the path helpers attach an identity such as ErrNotExist to texts that name an operation and a
 * path.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/fs/filesystem.h"

namespace base {
namespace {

class ExitMark : public ErrorNode {
 public:
  // The mark takes its cause's text and keeps that cause as its only one, so Is still finds what
  // it wraps.
  ExitMark(int exit_code, Error cause) : ErrorNode(cause.Text(), {cause}), code(exit_code) {}
  int code;
};

TEST(ErrorTest, EmptyIsSuccess) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.Text(), "");
  EXPECT_FALSE(Is(ok, ErrEOF));
}

TEST(ErrorTest, IdentitySurvivesWrappingAndCopies) {
  Error wrapped = Errorf("failed to read header size from file '%s': %w", "/q/x.log", ErrEOF);
  Error twice = Errorf("outer: %w", wrapped);
  Error copy = twice;
  EXPECT_EQ(twice.Text(), "outer: failed to read header size from file '/q/x.log': EOF");
  EXPECT_TRUE(Is(copy, ErrEOF));
  EXPECT_FALSE(Is(copy, ErrUnexpectedEOF));
  // Unwrap gives the first cause, here the node built by the inner Errorf.
  EXPECT_EQ(twice.Unwrap(), wrapped);
}

TEST(ErrorTest, EqualTextsAreDistinctIdentities) {
  Error a = Error::New("EOF");
  EXPECT_EQ(a.Text(), ErrEOF.Text());
  // Is compares nodes, not texts.
  EXPECT_FALSE(Is(a, ErrEOF));
}

TEST(ErrorTest, VerbVDoesNotWrap) {
  Error flat = Errorf("read: %v", ErrEOF);
  EXPECT_EQ(flat.Text(), "read: EOF");
  EXPECT_FALSE(Is(flat, ErrEOF));
}

TEST(ErrorTest, SeveralPercentWKeepEveryCause) {
  Error both = Errorf("%w and %w", ErrEOF, ErrUnexpectedEOF);
  EXPECT_EQ(both.Text(), "EOF and unexpected EOF");
  EXPECT_TRUE(Is(both, ErrEOF));
  EXPECT_TRUE(Is(both, ErrUnexpectedEOF));
}

TEST(ErrorTest, JoinedMembersAreTestable) {
  // The empty member is dropped, so the two texts are joined by a single line feed.
  Error joined = Join({ErrEOF, Error(), Errorf("x: %w", ErrNotExist)});
  EXPECT_EQ(joined.Text(), "EOF\nx: file does not exist");
  EXPECT_TRUE(Is(joined, ErrEOF));
  EXPECT_TRUE(Is(joined, ErrNotExist));
  EXPECT_TRUE(Join({Error(), Error()}).ok());
}

TEST(ErrorTest, TypedMarkFoundThroughTheChain) {
  Error marked = Error::FromNode(std::make_shared<ExitMark>(3, ErrEOF));
  Error outer = Errorf("run: %w", marked);
  const ExitMark* mark = As<ExitMark>(outer);
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->code, 3);
  EXPECT_TRUE(Is(outer, ErrEOF));
  // As returns nullptr when no node in the chain has the requested type.
  EXPECT_EQ(As<ExitMark>(Errorf("x: %w", ErrEOF)), nullptr);
}

TEST(ErrorTest, OsErrorsCarryOperationPathAndIdentity) {
  Error err = PathError("open", "/var/x/meta.json", ENOENT);
  EXPECT_EQ(err.Text(), "open /var/x/meta.json: no such file or directory");
  EXPECT_TRUE(Is(err, ErrNotExist));
  // ErrnoOf looks through the outer wrapping to reach the path error's errno.
  EXPECT_EQ(ErrnoOf(Errorf("wrapped: %w", err)), ENOENT);
  EXPECT_TRUE(Is(PathError("open", "/x", EACCES), ErrPermission));
  EXPECT_FALSE(Is(PathError("write", "/x", ENOSPC), ErrNotExist));
  EXPECT_EQ(LinkError("rename", "/a", "/b", EXDEV).Text(), "rename /a /b: invalid cross-device link");
}

}  // namespace
}  // namespace base
