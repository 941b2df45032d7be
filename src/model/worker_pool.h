// A fork-join pool of worker threads for the computation of one frame. The program keeps one
// control thread: a call hands out independent tasks, takes part in them itself, and returns
// only when every task is done, so no event is handled while a frame is computed.
//
// Results stay the same for any number of workers as long as the tasks are cut from the data
// alone (never from worker_count()) and their results are combined in task order by the caller.
#pragma once

#include <cstdint>
#include <functional>

// Threads that share the work, the calling thread included: KELO_THREADS when it holds a number
// from 1 up, otherwise the processors this process may run on. 1 runs every task on the caller.
int worker_count();

// Sets the number of workers (at least 1) for later calls; 0 returns to the default above.
// Not to be called from inside a task.
void set_worker_count(int count);

// Runs task(0) ... task(task_count - 1), each once, spread over the workers. Tasks must not touch
// the same data. A call made from inside a task runs its tasks one after another on that thread.
void run_tasks(int task_count, const std::function<void(int task)>& task);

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
