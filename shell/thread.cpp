#include "shell/thread.hpp"

#include <cstdio>
#include <cstring>
#include <exception>

namespace shell {

namespace {

thread_local std::string this_thread_name;

void report_failure(const std::string& name, const char* message) {
  std::string line =
      "thread '" + (name.empty() ? std::string("<unnamed>") : name) + "' failed: " + message + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

const std::string& current_thread_name() {
  return this_thread_name;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace detail {

// Shared by the thread and its wrapper, so that a detached thread keeps what it uses.
struct NativeThread::State {
  std::string name;
  std::function<bool()> body;
  bool completed = false;  // read only after the join
};

void* NativeThread::entry(void* data) {
  auto* arg = static_cast<std::shared_ptr<NativeThread::State>*>(data);
  std::shared_ptr<NativeThread::State> state = std::move(*arg);
  delete arg;

  this_thread_name = state->name;
  if (!state->name.empty()) {
    // Linux refuses names over 15 bytes; the system-visible name is their first 15.
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
  }
  try {
    state->completed = state->body();
  } catch (const std::exception& e) {
    report_failure(state->name, e.what());
  } catch (...) {
    report_failure(state->name, "unknown exception");
  }
  // Whatever the body captured is released on this thread, before the join returns.
  state->body = nullptr;
  return nullptr;
}

marvoquelin::Result<NativeThread, std::string> NativeThread::start(ThreadOptions options,
                                                                   std::function<bool()> body) {
  auto state = std::make_shared<State>();
  state->name = options.name;
  state->body = std::move(body);

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return marvoquelin::Err{os_error_text(rc)};
  int rc = pthread_attr_setstacksize(&attr, options.stack_size);
  pthread_t handle{};
  if (rc == 0) {
    auto* arg = new std::shared_ptr<State>(state);
    rc = pthread_create(&handle, &attr, &entry, arg);
    if (rc != 0) delete arg;
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return marvoquelin::Err{os_error_text(rc)};
  return NativeThread(handle, std::move(state), std::move(options.name));
}

NativeThread::NativeThread(pthread_t handle, std::shared_ptr<State> state, std::string name)
    : handle_(handle), state_(std::move(state)), name_(std::move(name)) {}

NativeThread::NativeThread(NativeThread&& other) noexcept
    : handle_(std::exchange(other.handle_, std::nullopt)),
      state_(std::move(other.state_)),
      name_(std::move(other.name_)) {}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
  if (this != &other) {
    if (handle_) pthread_detach(*handle_);
    handle_ = std::exchange(other.handle_, std::nullopt);
    state_ = std::move(other.state_);
    name_ = std::move(other.name_);
  }
  return *this;
}

NativeThread::~NativeThread() {
  if (handle_) pthread_detach(*handle_);
}

bool NativeThread::join() {
  if (!handle_) return false;
  pthread_join(*handle_, nullptr);
  handle_.reset();
  return state_->completed;
}

}  // namespace detail

}  // namespace shell
