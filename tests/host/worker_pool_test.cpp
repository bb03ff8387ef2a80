/*
 * Tests the worker pool by what its tasks leave behind, read only after the pool's destructor has
 * run.
 */
#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

namespace sunavella {
namespace {

TEST(WorkerPool, RunsTasksConcurrentlyOffTheCallingThread) {
  std::promise<void> both_started;
  std::atomic<int> started{0};
  std::mutex m;
  std::set<std::thread::id> ids;
  {
    // Declared after everything the tasks capture by reference, so it is destroyed first.
    WorkerPool pool(2);
    for (int i = 0; i < 2; ++i)
      pool.post([&] {
        {
          std::lock_guard lock(m);
          ids.insert(std::this_thread::get_id());
        }
        // Each task waits for the other: only two threads at once get past this.
        if (++started == 2) both_started.set_value();
        while (started < 2) std::this_thread::yield();
      });
    // Running the tasks one after the other would hang the test here, not fail an expectation.
    both_started.get_future().wait();
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, FinishesQueuedTasksBeforeJoining) {
  std::atomic<int> done{0};
  {
    // A lone worker probably still has tasks queued at scope end; dropping them would leave done
    // below 100.
    WorkerPool pool(1);
    for (int i = 0; i < 100; ++i) pool.post([&] { ++done; });
  }
  EXPECT_EQ(done, 100);
}

}  // namespace
}  // namespace sunavella
