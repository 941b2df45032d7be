// A fork-join pool of worker threads for the computation of one frame. The program keeps one
// control thread: a call hands out independent tasks, takes part in them itself, and returns
// only when every task is done, so no event is handled while a frame is computed.
//
// Results stay the same for any number of workers as long as the tasks are cut from the data
// alone (never from worker_count()) and their results are combined in task order by the caller.
#pragma once

#include <cstdint>
#include <functional>

// The pool runs at most kMostWorkers threads; --threads and KELO_THREADS accept counts up to
// kMostThreadsAccepted, and those above kMostWorkers are held there.
constexpr int kMostWorkers = 256;
constexpr int kMostThreadsAccepted = 1024;

// A thread count as --threads and KELO_THREADS take it: plain decimal digits (no sign, blank or
// other character) of a value from 1 to kMostThreadsAccepted. False otherwise, count unchanged.
bool parse_thread_count(const char* text, int& count);

// Threads that share the work, the calling thread included: KELO_THREADS when parse_thread_count
// takes it (held at kMostWorkers), otherwise the processors this process may run on, at most
// kMostWorkers. 1 runs every task on the caller.
int worker_count();

// The count KELO_THREADS asks for (as parse_thread_count takes it; --threads sets the variable),
// or 0 when it asks for none: for the other threads kelo runs (a decoder's), which follow it.
int asked_thread_count();

// Sets the number of workers (at least 1) for later calls; 0 returns to the default above.
// Not to be called from inside a task.
void set_worker_count(int count);

// Runs task(0) ... task(task_count - 1), each once, spread over the workers. Tasks must not touch
// the same data. A call made from inside a task runs its tasks one after another on that thread.
// When a task throws, the tasks not yet begun are skipped and, once no task of the call runs any
// more, the first exception is thrown again on the calling thread; the pool stays usable.
void run_tasks(int task_count, const std::function<void(int task)>& task);

// As run_tasks, and then fold(task) on the same thread as compute(task), in task order: each
// fold begins once the fold of the task before has ended, so a sum taken in folds comes out as
// one pass in order would take it. Tasks are handed out in order, so the task waited for is
// always being worked on. When a task throws, the tasks waiting to fold are released (their
// folds do not run) and the exception reaches the caller as with run_tasks.
void run_tasks_folding_in_order(int task_count, const std::function<void(int task)>& compute,
                                const std::function<void(int task)>& fold);

// As run_tasks for a job over `samples` samples in all; below kShareableSamples the tasks run on
// the calling thread alone, as waking the workers would cost more than they save.
constexpr int64_t kShareableSamples = 65536;
void run_tasks_over(int64_t samples, int task_count, const std::function<void(int task)>& task);

// Rows [first, first + count) of band `band` when `rows` rows are cut into bands of
// `band_rows` rows (the last band may be shorter).
struct RowBand {
  int first, count;
};
inline int band_count(int rows, int band_rows) {
  return rows <= 0 ? 0 : (rows + band_rows - 1) / band_rows;
}
inline RowBand row_band(int rows, int band_rows, int band) {
  const int first = band * band_rows;
  const int rest = rows - first;
  return {first, rest < band_rows ? rest : band_rows};
}

// About this many samples per band of a pass over a picture: enough work to outweigh handing
// it out, small enough that a 1080p picture gives every worker of a large machine a few bands.
constexpr size_t kBandSamples = 32768;

// Rows per band of a plane `width` samples wide: about `band_samples` samples, at least a row.
inline int rows_per_band(uint32_t width, size_t band_samples = kBandSamples) {
  const size_t rows = band_samples / (width > 0 ? width : 1);
  return rows > 0 ? int(rows) : 1;
}

// The bands of rows of three planes as one run of tasks: plane 0's bands, then plane 1's, then
// plane 2's. A plane of height 0 has none.
struct PlaneBandTasks {
  int band_rows[3] = {1, 1, 1};
  int height[3] = {0, 0, 0};
  int first_task[4] = {0, 0, 0, 0};

  PlaneBandTasks(const uint32_t widths[3], const uint32_t heights[3],
                 size_t band_samples = kBandSamples) {
    for (int p = 0; p < 3; ++p) {
      band_rows[p] = rows_per_band(widths[p], band_samples);
      height[p] = int(heights[p]);
      first_task[p + 1] = first_task[p] + band_count(height[p], band_rows[p]);
    }
  }
  int count() const { return first_task[3]; }
  int plane_of(int task) const {
    int p = 0;
    while (p < 2 && task >= first_task[p + 1]) ++p;
    return p;
  }
  // The rows of a task within its plane.
  RowBand rows_of(int task) const {
    const int p = plane_of(task);
    return row_band(height[p], band_rows[p], task - first_task[p]);
  }
};
