#pragma once

// Operating-system threads with a name and a stack size of their own, over pthreads.
//
// A thread fails when an exception escapes its body: the exception is stopped at the thread's
// boundary, its message goes to standard error as the failure report
// ("thread '<name>' failed: <message>"), and join() reports the failure. The process goes on.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"

namespace shell {

inline constexpr std::size_t kDefaultThreadStackSize = 2 * 1024 * 1024;

struct ThreadOptions {
  // Empty: an unnamed thread. Linux shows at most 15 bytes of a name; the wrapper keeps it
  // whole (thread_name(), the failure report).
  std::string name;
  std::size_t stack_size = kDefaultThreadStackSize;
};

// The full name of the calling thread when it was started by this wrapper; empty otherwise.
const std::string& current_thread_name();

namespace detail {

// A started pthread that is joined or, when dropped unjoined, detached.
class NativeThread {
 public:
  // `body` returns false when the thread failed. The error is the operating system's text.
  static marvoquelin::Result<NativeThread, std::string> start(ThreadOptions options,
                                                              std::function<bool()> body);

  NativeThread(NativeThread&& other) noexcept;
  NativeThread& operator=(NativeThread&& other) noexcept;
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;
  ~NativeThread();

  // Blocks until the thread ends; true when its body ran to its end.
  bool join();
  const std::string& name() const { return name_; }

 private:
  struct State;
  static void* entry(void* data);
  NativeThread(pthread_t handle, std::shared_ptr<State> state, std::string name);

  std::optional<pthread_t> handle_;
  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace detail

// A thread that runs `body` and hands its result to the one join().
template <class T>
class Thread {
 public:
  static marvoquelin::Result<Thread, std::string> spawn(std::function<T()> body,
                                                        ThreadOptions options = {}) {
    auto slot = std::make_shared<std::optional<T>>();
    auto started =
        detail::NativeThread::start(std::move(options), [slot, body = std::move(body)]() {
          slot->emplace(body());
          return true;
        });
    if (!started) return marvoquelin::Err{std::move(started).error()};
    return Thread(std::move(started).value(), std::move(slot));
  }

  // Blocks until the thread ends: the body's result, or nothing when the thread failed.
  std::optional<T> join() {
    if (!native_.join()) return std::nullopt;
    return std::move(*slot_);
  }

  const std::string& name() const { return native_.name(); }

 private:
  Thread(detail::NativeThread native, std::shared_ptr<std::optional<T>> slot)
      : native_(std::move(native)), slot_(std::move(slot)) {}

  detail::NativeThread native_;
  std::shared_ptr<std::optional<T>> slot_;
};

// The text of an operating-system error number: "<description> (os error <n>)".
std::string os_error_text(int error_number);

}  // namespace shell
