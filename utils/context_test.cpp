/*
 * Checks when a Context ends and what Err reports. A context without a deadline stays live until
 * Cancel, a passed deadline wins over a later Cancel, and a Cancel before a distant deadline gives
 * ErrCanceled. Callbacks run once, never after StopOnCancel, and at once when registered after the
 * end.
 */
#include "utils/context.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, LiveUntilCancelled) {
  Context ctx;
  EXPECT_TRUE(ctx.Err().ok());
  EXPECT_FALSE(ctx.Deadline().has_value());
  ctx.Cancel();
  EXPECT_EQ(ctx.Err(), ErrCanceled);
  EXPECT_EQ(ctx.Err().Text(), "context canceled");
}

// The deadline lies one second in the past. The later Cancel stamps cancelled_at_ after it, so Err
// still reports the deadline.
TEST(ContextTest, DeadlinePassedComesFirstEvenWhenCancelledLater) {
  Context ctx(Context::Clock::now() - 1s);
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded);
  EXPECT_EQ(ctx.Err().Text(), "context deadline exceeded");
  ctx.Cancel();
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded);
}

TEST(ContextTest, CancelledBeforeDeadline) {
  Context ctx = Context::WithTimeout(1h);
  EXPECT_TRUE(ctx.Err().ok());
  ctx.Cancel();
  EXPECT_EQ(ctx.Err(), ErrCanceled);
}

TEST(ContextTest, OnCancelRunsOnceAndNotAfterStop) {
  Context ctx;
  int first = 0, stopped = 0;
  ctx.OnCancel([&] { ++first; });
  uint64_t id = ctx.OnCancel([&] { ++stopped; });
  ctx.StopOnCancel(id);
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(stopped, 0);

  int late = 0;
  ctx.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "a context that has ended runs the function at once";
}

}  // namespace
}  // namespace utils
