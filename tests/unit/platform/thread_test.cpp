/*
 * Checks that an exception leaving a thread's body, or a start failure injected by name, comes
 * back as the status of Join while Start itself still returns ok.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

// How a body ends is what the owner's Join reports.
TEST(ThreadTest, JoinReportsHowTheBodyEnded) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* want;  // "" for ok
  };
  // The thrown 42 has no what() to quote, so the last text is built from the thread's name, here
  // the case's own name.
  const Case cases[] = {
      {"returns", [] {}, ""},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "out of memory"},
      {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"other", [] { throw 42; }, "thread other failed"},
  };
  for (const Case& c : cases) {
    base::Thread thread;
    ASSERT_TRUE(thread.Start(c.name, c.body).ok()) << c.name;
    const base::Status s = thread.Join();
    EXPECT_EQ(s.ok(), std::string(c.want).empty()) << c.name;
    EXPECT_EQ(s.text(), c.want) << c.name;
    EXPECT_FALSE(thread.running());
    EXPECT_TRUE(thread.Join().ok()) << "a second Join has nothing to report";
  }
}

// An injected failure hits the next thread of that name only, before its body runs.
TEST(ThreadTest, FailNextStartHitsOneThreadOfThatName) {
  base::Thread::FailNextStart("victim");
  std::atomic<int> ran{0};
  base::Thread other, victim, again;
  // Started while the failure is armed, yet unaffected, since its name differs.
  ASSERT_TRUE(other.Start("other", [&] { ++ran; }).ok());
  ASSERT_TRUE(victim.Start("victim", [&] { ran += 10; }).ok());
  EXPECT_TRUE(other.Join().ok());
  EXPECT_EQ(victim.Join().text(), "out of memory");
  ASSERT_TRUE(again.Start("victim", [&] { ran += 100; }).ok());
  EXPECT_TRUE(again.Join().ok());
  // 1 from other plus 100 from again; had the body of victim run too, the sum would be 111.
  EXPECT_EQ(ran.load(), 101);
}

}  // namespace
