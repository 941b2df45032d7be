#include "model/worker_pool.h"

#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

int default_worker_count() {
  if (const int asked = asked_thread_count(); asked > 0)
    return asked < kMostWorkers ? asked : kMostWorkers;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int n = CPU_COUNT(&cpus);
    if (n >= 1) return n < kMostWorkers ? n : kMostWorkers;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n >= 1 ? int(n < unsigned(kMostWorkers) ? n : kMostWorkers) : 1;
}

constexpr std::chrono::microseconds kSpinBeforeSleep(100);

// Set on a thread while it runs a task, so that a nested call does not wait for workers that
// may all be busy with the outer call.
thread_local bool inside_task = false;

class Pool {
 public:
  ~Pool() { stop_threads(); }

  int workers() {
    if (configured_ == 0) configured_ = default_worker_count();
    return configured_;
  }

  void set_workers(int count) {
    stop_threads();
    configured_ = count > 0 ? (count < kMostWorkers ? count : kMostWorkers) : 0;
  }

  void run(int task_count, const std::function<void(int)>& task) {
    if (task_count <= 0) return;
    if (inside_task || task_count == 1 || workers() == 1) {
      for (int i = 0; i < task_count; ++i) task(i);
      return;
    }
    start_threads();
    uint32_t generation;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_.store(&task, std::memory_order_release);
      task_count_.store(task_count, std::memory_order_release);
      finished_.store(0, std::memory_order_relaxed);
      failed_.store(false, std::memory_order_relaxed);
      generation = ++generation_;
      claim_.store(uint64_t(generation) << 32, std::memory_order_release);
    }
    wake_.notify_all();
    take_tasks(generation, &task, task_count);
    // The call ends when its tasks are done, not when every worker has looked in: a worker the
    // system has not yet run (a busy machine) is not waited for, and finds no task later. The
    // last tasks are close to their end by now: waiting for them awake spares the wake-up of a
    // sleeping thread, which costs more than a short task on a virtual machine.
    const auto spin_end = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (finished_.load(std::memory_order_acquire) != task_count &&
           std::chrono::steady_clock::now() < spin_end)
      std::this_thread::yield();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == task_count; });
    // No claim of this call can succeed any more, whatever count a late worker holds: it is
    // stored before the next call's function and count, which a worker reads with acquire.
    claim_.store(uint64_t(generation) << 32 | kClosed, std::memory_order_relaxed);
    task_.store(nullptr, std::memory_order_relaxed);
    // Every task has run or been skipped, so nothing refers to the call any more: its first
    // failure (a memory failure, say) goes to the caller, and the pool is ready for the next.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  // Claims and runs tasks of the call `generation` until none is left. A claim carries the
  // generation, so a worker that looked in on an earlier call and was held up can never take
  // (or run with the earlier call's function) a task of a later one.
  void take_tasks(uint32_t generation, const std::function<void(int)>* task, int task_count) {
    inside_task = true;
    for (;;) {
      uint64_t claim = claim_.load(std::memory_order_acquire);
      do {
        if (uint32_t(claim >> 32) != generation || uint32_t(claim) >= uint32_t(task_count)) {
          inside_task = false;
          return;
        }
      } while (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel));
      run_one(*task, int(uint32_t(claim)));
      if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == task_count) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        done_.notify_all();
      }
    }
  }

  // An exception must not leave a worker thread (that would end the program) nor the caller
  // while workers still run the call's tasks: the first is kept for the caller, and the tasks
  // not yet begun are skipped, as their results would be thrown away.
  void run_one(const std::function<void(int)>& task, int index) {
    if (failed_.load(std::memory_order_acquire)) return;
    try {
      task(index);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_release);
    }
  }

  void worker_loop() {
    uint32_t seen = 0;
    for (;;) {
      // A frame makes several calls in quick succession (the reads of both pictures, the
      // comparison): a worker looks out for the next one a little while before it sleeps,
      // which spares it the wake-up. One it sees so joins at once, without the mutex, which
      // every worker taking in turn would hold the last of them back.
      const auto spin_end = std::chrono::steady_clock::now() + kSpinBeforeSleep;
      uint32_t posted = seen;
      while ((posted = uint32_t(claim_.load(std::memory_order_acquire) >> 32)) == seen &&
             std::chrono::steady_clock::now() < spin_end)
        std::this_thread::yield();
      if (posted == seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        posted = generation_;
      }
      seen = posted;
      // Read after the generation: the call's own function and count, or a later call's, whose
      // claims the generation read here never matches (run closes each call's claims first).
      const std::function<void(int)>* task = task_.load(std::memory_order_acquire);
      const int task_count = task_count_.load(std::memory_order_acquire);
      if (task != nullptr) take_tasks(seen, task, task_count);
    }
  }

  void start_threads() {
    const size_t wanted = size_t(workers() - 1);
    if (threads_.size() == wanted) return;
    stop_threads();
    // The workers take no signal from outside (they start with the mask of this thread): the
    // control thread gets each, so that a read it waits in (the console, a pipe) is interrupted
    // and it can end in order.
    sigset_t outside;
    sigemptyset(&outside);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
      sigaddset(&outside, s);
    struct MaskRestored {  // also when a thread cannot be started
      sigset_t previous;
      ~MaskRestored() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    } restored;
    pthread_sigmask(SIG_BLOCK, &outside, &restored.previous);
    for (size_t i = 0; i < wanted; ++i) threads_.emplace_back([this] { worker_loop(); });
  }

  void stop_threads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }

  int configured_ = 0;  // 0: not yet chosen
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // The current call: its function and count, posted before its generation in claim_.
  std::atomic<const std::function<void(int)>*> task_{nullptr};
  std::atomic<int> task_count_{0};
  uint32_t generation_ = 0;  // under mutex_
  bool stopping_ = false;    // under mutex_
  // generation << 32 | index of the next task; kClosed once the call has ended.
  static constexpr uint32_t kClosed = 0xffffffff;
  std::atomic<uint64_t> claim_{0};
  std::atomic<int> finished_{0};     // tasks of the current call done or skipped
  std::atomic<bool> failed_{false};  // a task of the current call has thrown
  std::exception_ptr failure_;       // its exception, under mutex_
};

Pool& pool() {
  static Pool instance;
  return instance;
}

}  // namespace

bool parse_thread_count(const char* text, int& count) {
  int value = 0;
  size_t digits = 0;
  for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    value = value * 10 + (text[digits] - '0');
    if (value > kMostThreadsAccepted) return false;  // before it could overflow
  }
  if (digits == 0 || text[digits] != '\0' || value < 1) return false;
  count = value;
  return true;
}

int asked_thread_count() {
  int asked = 0;
  const char* text = std::getenv("KELO_THREADS");
  return text != nullptr && parse_thread_count(text, asked) ? asked : 0;
}

int worker_count() { return pool().workers(); }

void set_worker_count(int count) { pool().set_workers(count); }

void run_tasks(int task_count, const std::function<void(int task)>& task) {
  pool().run(task_count, task);
}

void run_tasks_folding_in_order(int task_count, const std::function<void(int task)>& compute,
                                const std::function<void(int task)>& fold) {
  std::atomic<int> folded{0};  // tasks whose fold has ended
  std::atomic<bool> failed{false};
  run_tasks(task_count, [&](int task) {
    try {
      compute(task);
      while (folded.load(std::memory_order_acquire) != task) {
        if (failed.load(std::memory_order_acquire)) return;  // the folds cannot be completed
        std::this_thread::yield();
      }
      fold(task);
    } catch (...) {
      failed.store(true, std::memory_order_release);
      throw;
    }
    folded.store(task + 1, std::memory_order_release);
  });
}

void run_tasks_over(int64_t samples, int task_count, const std::function<void(int task)>& task) {
  if (samples >= kShareableSamples) {
    run_tasks(task_count, task);
    return;
  }
  for (int t = 0; t < task_count; ++t) task(t);
}
