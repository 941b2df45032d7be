#include "model/worker_pool.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kMostWorkers = 256;

int default_worker_count() {
  if (const char* text = std::getenv("KELO_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1) return n < kMostWorkers ? int(n) : kMostWorkers;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int n = CPU_COUNT(&cpus);
    if (n >= 1) return n < kMostWorkers ? n : kMostWorkers;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n >= 1 ? int(n < unsigned(kMostWorkers) ? n : kMostWorkers) : 1;
}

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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = &task;
      task_count_ = task_count;
      next_.store(0, std::memory_order_relaxed);
      busy_ = int(threads_.size());
      ++generation_;
    }
    wake_.notify_all();
    take_tasks();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
  }

 private:
  void take_tasks() {
    inside_task = true;
    for (int i = next_.fetch_add(1); i < task_count_; i = next_.fetch_add(1)) (*task_)(i);
    inside_task = false;
  }

  void worker_loop() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
      }
      take_tasks();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  void start_threads() {
    const size_t wanted = size_t(workers() - 1);
    if (threads_.size() == wanted) return;
    stop_threads();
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
  const std::function<void(int)>* task_ = nullptr;
  int task_count_ = 0;
  std::atomic<int> next_{0};
  int busy_ = 0;  // workers not yet through the current call's tasks
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

Pool& pool() {
  static Pool instance;
  return instance;
}

}  // namespace

int worker_count() { return pool().workers(); }

void set_worker_count(int count) { pool().set_workers(count); }

void run_tasks(int task_count, const std::function<void(int task)>& task) {
  pool().run(task_count, task);
}
