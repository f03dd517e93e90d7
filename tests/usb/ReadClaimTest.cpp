// The right to read a pipe: one holder at a time, whether the others try, wait a while or wait
// without limit.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Event.h"
#include "usb/ReadClaim.h"

namespace tvx::usb {
namespace {

TEST(ReadClaim, AHeldClaimIsRefusedUntilItIsReleased) {
  ReadClaim claim;
  ASSERT_TRUE(claim.TryAcquire());
  EXPECT_FALSE(claim.TryAcquire());
  EXPECT_FALSE(claim.Acquire(0));
  EXPECT_FALSE(claim.Acquire(20));
  claim.Release();
  EXPECT_TRUE(claim.Acquire(0));
  claim.Release();
  EXPECT_TRUE(claim.Acquire(platform::kInfinite));
  { const ReadClaimScope scope(claim, true); }
  EXPECT_TRUE(claim.TryAcquire()) << "the scope released it";
  claim.Release();
}

// A waiter gets the claim only once its holder has let it go; each is given room to end too
// early before the holder lets go.
TEST(ReadClaim, AWaiterGetsTheClaimOnlyWhenItsHolderLetsGo) {
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "with a limit" : "without a limit");
    ReadClaim claim;
    ASSERT_TRUE(claim.TryAcquire());
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool acquired = false;
    bool acquiredWhileHeld = false;
    std::thread waiter([&] {
      const bool got = claim.Acquire(timed ? 60 * 1000 : platform::kInfinite);
      std::lock_guard lock(mutex);
      acquired = got;
      acquiredWhileHeld = !released;
      changed.notify_all();
    });
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return acquired; });
      released = true;
    }
    claim.Release();
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_FALSE(acquiredWhileHeld);
    claim.Release();
  }
}

}  // namespace
}  // namespace tvx::usb
