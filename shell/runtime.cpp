/*
 * Runs queued tasks on a fixed set of worker threads that share one mutex-guarded queue and
 * condition variable. spawn appends a Job that pairs the task with a State shared with the
 * returned TaskHandle. A worker pops jobs in order, runs each one, then marks its State done and
 * wakes any waiters. stop sets stopping_, but workers leave only once the queue is empty.
 */
#include "shell/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace shell {

struct TaskHandle::State {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
};

void TaskHandle::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  // The predicate covers a task that ended before wait was called, and spurious wakeups.
  state_->done_signal.wait(lock, [&] { return state_->done; });
}

Runtime::Runtime(std::size_t worker_count) {
  worker_count = std::max<std::size_t>(worker_count, 1);
  workers_.reserve(worker_count);
  for (std::size_t i = 0; i < worker_count; ++i) {
    auto worker = Thread<bool>::spawn(
        [this] {
          work();
          return true;
        },
        {"shell-worker-" + std::to_string(i + 1), kDefaultThreadStackSize});
    if (!worker) {
      // The object is not yet built, so its destructor will not run: the workers already started
      // are stopped and joined here before the throw.
      stop();
      throw std::runtime_error("unable to start a runtime worker thread: " + worker.error());
    }
    workers_.push_back(std::move(worker).value());
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

TaskHandle Runtime::spawn(Task task) {
  auto state = std::make_shared<TaskHandle::State>();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(task), state});
  }
  wake_.notify_one();
  return TaskHandle(std::move(state));
}

void Runtime::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job.task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "runtime task failed: %s\n", e.what());
    } catch (...) {
      std::fputs("runtime task failed: unknown exception\n", stderr);
    }
    // The task's captures go before anyone waiting on it is woken.
    job.task = nullptr;
    {
      std::lock_guard lock(job.state->mutex);
      // done is set under the state's mutex, so a waiter between its check and its sleep cannot
      // miss it.
      job.state->done = true;
    }
    job.state->done_signal.notify_all();
  }
}

std::size_t Runtime::default_worker_count() {
  // hardware_concurrency may report 0 when the count is unknown; the max turns that into 2.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

Runtime& runtime() {
  static Runtime* instance = new Runtime(Runtime::default_worker_count());
  return *instance;
}

}  // namespace shell
