#pragma once

// The shell's asynchronous runtime: a fixed pool of worker threads that run tasks in the order
// they were started. A task runs from start to end on one worker; while it waits (for example
// in a blocking join) it holds that worker, so the pool's size bounds how many such tasks run
// at once and later tasks wait in the queue.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/thread.hpp"

namespace shell {

// Refers to one started task. Dropping it leaves the task running.
class TaskHandle {
 public:
  // Blocks until the task has ended (also when it failed).
  void wait() const;

 private:
  friend class Runtime;
  struct State;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  using Task = std::function<void()>;

  // Starts `worker_count` workers (at least one). Throws std::runtime_error when the operating
  // system refuses a worker thread.
  explicit Runtime(std::size_t worker_count);
  // Runs the tasks still queued, then joins the workers.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task`. An exception that escapes it is reported on standard error and ends only
  // that task; what the task holds is released, so a call it held is still answered (see
  // InvokeResolver).
  TaskHandle spawn(Task task);

  std::size_t worker_count() const { return workers_.size(); }

  // As many workers as the machine has cores, and at least 2.
  static std::size_t default_worker_count();

 private:
  struct Job {
    Task task;
    std::shared_ptr<TaskHandle::State> state;
  };

  void work();
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<Thread<bool>> workers_;
};

// The process-wide runtime, started on first use with default_worker_count() workers. It is
// never torn down: at exit, workers and their tasks end with the process.
Runtime& runtime();

}  // namespace shell
