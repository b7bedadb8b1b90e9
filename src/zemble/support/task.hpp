#pragma once
// The loop, tasks and cancellation. All of the program's own code runs on one io_context (the loop)
// on the main thread; blocking work goes to a worker pool through run_in_worker.
//
// Cancellation: Task::cancel() cancels whatever the task is awaiting; the task then sees one
// exception type, Cancelled. Only awaits made through this header (sleep_for, run_in_worker,
// Task::wait, Semaphore, Channel, gather, first_completed) translate cancellation into Cancelled, so
// every await in the program goes through them. C++ forbids co_await inside catch: capture an
// exception_ptr, leave the block, clean up, then rethrow.
#include <asio/awaitable.hpp>

#include <any>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

namespace asio {
class io_context;
}

namespace zemble {

template <class T = void>
using Awaitable = asio::awaitable<T>;

// The one exception that reports cancellation (the reset key, Task::cancel).
struct Cancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

// True when `e` holds Cancelled (or the loop's own "operation aborted").
bool is_cancelled(std::exception_ptr e);

// The loop. Created on first use; run by the program's entry on the main thread.
asio::io_context& loop();
// Runs the loop until `work` finishes, and returns its result or rethrows its exception. For the
// program's entry and for tests; must not be called from inside the loop.
void run_until_complete(Awaitable<void> work);
template <class T>
T run_until_complete(Awaitable<T> work);

// A task running on the loop: named, cancellable, awaitable by any number of waiters. Copies share
// one task; equality is identity. A default-constructed Task is empty (no task).
class Task {
 public:
  Task() = default;
  const std::string& name() const;
  bool done() const;       // finished in any way (result, error, cancelled)
  bool cancelled() const;  // ended by cancellation
  // Requests cancellation; a no-op when done. The task ends at its next await.
  void cancel() const;
  // Waits until the task ends and rethrows its error (Cancelled if it was cancelled). Cancelling the
  // waiter does not cancel the task.
  Awaitable<void> wait() const;
  // Waits until the task ends, without rethrowing its error. Throws Cancelled only when the waiter
  // itself is cancelled.
  Awaitable<void> join() const;
  // The task's stored error, or null.
  std::exception_ptr error() const;
  explicit operator bool() const { return state_ != nullptr; }
  bool operator==(const Task& o) const { return state_ == o.state_; }

  struct State;

 protected:
  std::shared_ptr<State> state_;
  friend Task spawn_task(Awaitable<void>, std::string);
  friend struct TaskAccess;
};

// A task with a result. `result()` is valid once done() and no error.
template <class T>
class TaskOf : public Task {
 public:
  TaskOf() = default;
  explicit TaskOf(Task t, std::shared_ptr<std::optional<T>> r) : Task(std::move(t)), result_(std::move(r)) {}
  const T& result() const {
    if (!result_ || !*result_) throw std::logic_error("task has no result");
    return **result_;
  }
  Awaitable<T> get() const {
    co_await wait();
    co_return result();
  }

 private:
  std::shared_ptr<std::optional<T>> result_;
};

// Starts `work` on the loop as a task. Must be called on the loop thread (or before it runs).
Task spawn_task(Awaitable<void> work, std::string name = "task");
template <class T>
TaskOf<T> spawn_task_of(Awaitable<T> work, std::string name = "task") {
  auto r = std::make_shared<std::optional<T>>();
  auto wrapper = [](Awaitable<T> w, std::shared_ptr<std::optional<T>> out) -> Awaitable<void> {
    out->emplace(co_await std::move(w));
  };
  return TaskOf<T>(spawn_task(wrapper(std::move(work), r), std::move(name)), r);
}

// Throws Cancelled when the current task has been cancelled.
Awaitable<void> check_cancelled();
// Sleeps on the loop; cancellable.
Awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

// Worker pool: runs blocking `fn` on a worker thread, returns its result (or exception) on the loop.
// Cancelling the awaiting task returns Cancelled at once; the worker keeps running to its end, but a
// function that takes a std::stop_token sees stop requested, so it can end early.
namespace detail {
// A notification on the loop: wait() returns once notify() was called (before or during the wait),
// or throws Cancelled when the awaiting task is cancelled first. Loop thread only.
class Waiter {
 public:
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  void notify();
  bool notified() const;
  Awaitable<void> wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// Posts `job` to the worker pool.
void post_to_worker(std::function<void()> job);
// Posts `fn` to the loop (from any thread).
void post_to_loop(std::function<void()> fn);
}  // namespace detail

template <class Fn>
auto run_in_worker(Fn fn) -> Awaitable<std::invoke_result_t<Fn>> requires std::is_invocable_v<Fn>;
template <class Fn>
auto run_in_worker(Fn fn) -> Awaitable<std::invoke_result_t<Fn, std::stop_token>>
  requires std::is_invocable_v<Fn, std::stop_token>;

// A counting semaphore for the loop. acquire() is cancellable; use Semaphore::Guard to release.
class Semaphore {
 public:
  explicit Semaphore(int count);
  ~Semaphore();
  Awaitable<void> acquire();
  void release();
  int available() const;
  class Guard {
   public:
    explicit Guard(Semaphore& s) : s_(&s) {}
    Guard(Guard&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    ~Guard() { if (s_) s_->release(); }
   private:
    Semaphore* s_;
  };
  struct Impl;
 private:
  std::unique_ptr<Impl> impl_;
};

// An unbounded channel of values on the loop; receive() is cancellable.
template <class T>
class Channel {
 public:
  Channel();
  void send(T value);
  Awaitable<T> receive();
  bool empty() const;
 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Runs every awaitable as a child task and returns their results in order once all have ended.
// The first error (in order) is rethrown after all ended; cancelling gather cancels the children.
template <class T>
Awaitable<std::vector<T>> gather(std::vector<Awaitable<T>> works);
Awaitable<void> gather(std::vector<Awaitable<void>> works);
// Like gather but keeps each child's error instead of rethrowing: result or exception per child.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <class T>
Awaitable<std::vector<Outcome<T>>> gather_outcomes(std::vector<Awaitable<T>> works);

// Waits until the first of `tasks` is done; returns its index. Does not cancel the others.
Awaitable<std::size_t> first_completed(std::vector<Task> tasks);

}  // namespace zemble

#include "zemble/support/task_impl.hpp"
