#include "model/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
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

// Workers join a call they see from their spin without the mutex, and the caller waits for the
// last tasks awake: calls of alternating sizes in quick succession, with workers that are late
// for one call (a slow task), must still run each task of each call once, with its own function.
TEST(WorkerPool, CallsOfChangingSizesInQuickSuccessionRunEachTaskOnce) {
  for (int workers : {2, 3, 8}) {
    WorkerCount count(workers);
    for (int call = 0; call < 2000; ++call) {
      const int tasks = call % 2 == 0 ? 2 + call % 5 : 40 + call % 23;
      std::vector<std::atomic<int>> runs(size_t(tasks) + 1);  // one more, to see a stray task
      run_tasks(tasks, [&, tasks](int task) {
        runs[size_t(task < tasks ? task : tasks)].fetch_add(1);
        if (call % 97 == 0 && task == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(300));
      });
      for (int t = 0; t <= tasks; ++t)
        ASSERT_EQ(runs[size_t(t)].load(), t < tasks ? 1 : 0)
            << workers << " workers, call " << call << ", task " << t << " of " << tasks;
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

// Waits (a bounded while) for `flag`: the cases below need a worker to have done something, and
// on a busy machine the workers may start late.
void await(const std::atomic<bool>& flag) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
}

// An exception leaving a worker thread ended the program (a failed allocation in a filter, for
// one): it reaches the caller once no task of the call runs any more, and the pool goes on.
TEST(WorkerPool, ATaskThatThrowsOnAWorkerReachesTheCallerAndThePoolGoesOn) {
  WorkerCount count(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> thrown{false};
  std::atomic<int> running{0};
  try {
    run_tasks(64, [&](int) {
      running.fetch_add(1);
      if (std::this_thread::get_id() != caller && !thrown.exchange(true)) {
        running.fetch_sub(1);
        throw std::runtime_error("worker task");
      }
      await(thrown);  // the caller's tasks last until a worker has thrown
      running.fetch_sub(1);
    });
    ADD_FAILURE() << "the exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "worker task");
    EXPECT_EQ(running.load(), 0) << "the call ended while tasks still ran";
  }
  ASSERT_TRUE(thrown.load()) << "no worker took a task within 10 s";

  std::vector<std::atomic<int>> again(100);
  for (int round = 0; round < 3; ++round) run_tasks(100, [&](int task) { again[task]++; });
  for (int t = 0; t < 100; ++t) ASSERT_EQ(again[t].load(), 3) << "task " << t;
}

// The caller's own task may fail while workers are still at theirs: it waits for them first,
// as their tasks use the caller's data.
TEST(WorkerPool, ATaskThatThrowsOnTheCallerWaitsForTheWorkersTasks) {
  WorkerCount count(4);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> worker_started{false};
  std::atomic<int> running{0};
  EXPECT_THROW(run_tasks(8,
                         [&](int) {
                           if (std::this_thread::get_id() == caller) {
                             await(worker_started);
                             throw std::bad_alloc();
                           }
                           running.fetch_add(1);
                           worker_started = true;
                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                           running.fetch_sub(1);
                         }),
               std::bad_alloc);
  EXPECT_EQ(running.load(), 0);
  std::atomic<int> runs{0};
  run_tasks(50, [&](int) { runs++; });
  EXPECT_EQ(runs.load(), 50);
}

TEST(WorkerPool, FoldsRunInTaskOrderAfterTheirTasksForAnyNumberOfWorkers) {
  for (int workers : {1, 2, 3, 8}) {
    WorkerCount count(workers);
    std::vector<std::atomic<bool>> computed(200);
    std::vector<int> order;
    bool fold_before_compute = false;
    run_tasks_folding_in_order(
        200, [&](int task) { computed[task] = true; },
        [&](int task) {
          fold_before_compute |= !computed[task];
          order.push_back(task);  // folds never overlap
        });
    ASSERT_EQ(order.size(), 200u) << workers << " workers";
    for (int t = 0; t < 200; ++t) ASSERT_EQ(order[t], t) << workers << " workers";
    EXPECT_FALSE(fold_before_compute);
  }
}

// Filter 1 folds its bands' terms this way. A band whose terms cannot be allocated left the
// bands below it waiting for ever: they are released and the failure reaches the caller. What
// has folded is a run of tasks in order that ends above the failed one.
TEST(WorkerPool, AFailedTaskReleasesTheTasksWaitingToFold) {
  for (int workers : {1, 2, 4}) {
    WorkerCount count(workers);
    for (int failing : {0, 5, 63}) {
      std::vector<int> order;
      EXPECT_THROW(run_tasks_folding_in_order(
                       64,
                       [&](int task) {
                         if (task == failing) throw std::bad_alloc();
                       },
                       [&](int task) { order.push_back(task); }),
                   std::bad_alloc)
          << workers << " workers, task " << failing;
      ASSERT_LE(order.size(), size_t(failing)) << workers << " workers, task " << failing;
      if (workers == 1) {
        EXPECT_EQ(order.size(), size_t(failing));
      }
      for (size_t t = 0; t < order.size(); ++t) ASSERT_EQ(order[t], int(t));
      int folds = 0;
      run_tasks_folding_in_order(
          10, [](int) {}, [&](int task) { folds += task == folds; });
      EXPECT_EQ(folds, 10);
    }
  }
}

TEST(WorkerPool, TheDefaultIsAtLeastOne) {
  set_worker_count(0);
  EXPECT_GE(worker_count(), 1);
}

// The count the decoders follow: KELO_THREADS as --threads leaves it, or 0 (theirs to choose)
// when it asks for none or for one the pool would not take.
TEST(WorkerPool, TheAskedCountIsKeloThreadsWhenItIsOne) {
  const std::pair<const char*, int> cases[] = {{nullptr, 0}, {"", 0},  {"3", 3}, {"999", 999},
                                               {"1025", 0},  {"0", 0}, {"4x", 0}};
  for (const auto& [text, asked] : cases) {
    if (text == nullptr)
      unsetenv("KELO_THREADS");
    else
      setenv("KELO_THREADS", text, 1);
    EXPECT_EQ(asked_thread_count(), asked) << (text != nullptr ? text : "unset");
  }
  unsetenv("KELO_THREADS");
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
