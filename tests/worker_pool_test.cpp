#include "model/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Each case leaves the default count behind for the tests that follow.
struct WorkerCount {
  explicit WorkerCount(int n) { set_worker_count(n); }
  ~WorkerCount() { set_worker_count(0); }
};

TEST(WorkerPool, RunsEveryTaskOnceForAnyNumberOfWorkers) {
  for (int workers : {1, 2, 3, 8}) {
    WorkerCount count(workers);
    EXPECT_EQ(worker_count(), workers);
    for (int tasks : {0, 1, 2, 7, 100}) {
      std::vector<std::atomic<int>> runs(tasks);
      for (int round = 0; round < 3; ++round)
        run_tasks(tasks, [&](int task) { runs[task].fetch_add(1); });
      for (int t = 0; t < tasks; ++t)
        ASSERT_EQ(runs[t].load(), 3) << workers << " workers, task " << t << " of " << tasks;
    }
  }
}

TEST(WorkerPool, OneWorkerRunsTheTasksInOrderOnTheCaller) {
  WorkerCount count(1);
  std::vector<int> order;
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  run_tasks(5, [&](int task) {
    order.push_back(task);
    elsewhere |= std::this_thread::get_id() != caller;
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(elsewhere);
}

// A task that itself splits its work (the block map calling the metric engine) must not wait
// for workers that are busy with the outer call.
TEST(WorkerPool, NestedCallsRunOnTheTaskThread) {
  WorkerCount count(4);
  std::atomic<int> inner{0};
  run_tasks(16, [&](int) { run_tasks(10, [&](int) { inner.fetch_add(1); }); });
  EXPECT_EQ(inner.load(), 160);
}

TEST(WorkerPool, TheDefaultIsAtLeastOne) {
  set_worker_count(0);
  EXPECT_GE(worker_count(), 1);
}

TEST(RowBands, CoverTheRowsInOrderWithAShorterLastBand) {
  EXPECT_EQ(band_count(0, 16), 0);
  EXPECT_EQ(band_count(1080, 17), 64);
  const RowBand last = row_band(1080, 17, 63);
  EXPECT_EQ(last.first, 1071);
  EXPECT_EQ(last.count, 9);
  int next = 0;
  for (int b = 0; b < band_count(100, 7); ++b) {
    const RowBand band = row_band(100, 7, b);
    EXPECT_EQ(band.first, next);
    next += band.count;
  }
  EXPECT_EQ(next, 100);
}

}  // namespace
