// The loop and tasks on standalone Asio. A Task wraps co_spawn with a cancellation signal; every
// wait in the program goes through detail::Waiter (a steady_timer that never expires and is
// cancelled to wake the waiter), so cancellation is seen in one place and turned into Cancelled.
// After turning it into Cancelled the coroutine's cancellation state is reset, so clean-up code may
// await again (the task still reports cancelled()).
#include "zemble/support/task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <system_error>
#include <tuple>
#include <thread>

namespace zemble {

// The stored exception is rethrown so it can be sorted by type. Cancelled counts as cancellation,
// and so does a system_error, but only when its code is operation_aborted. Any other exception
// counts as not cancelled, and so does a null pointer.
bool is_cancelled(std::exception_ptr e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const Cancelled&) {
    return true;
  } catch (const std::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Every caller gets the same context, created on the first call. All timers, waiters and tasks in
// this file are bound to it.
asio::io_context& loop() {
  static auto* ctx = new asio::io_context(1);  // never destroyed: workers may outlive main
  return *ctx;
}

namespace {
asio::thread_pool& pool() {
  // The pool has at least four threads. hardware_concurrency() may report 0, and max then gives 4.
  // With 16 cores it gives 16 threads; with 2 cores it still gives 4.
  static auto* p = new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *p;
}

// Used after a wait ended without its condition: the task was cancelled. The state is reset in the
// awaiting coroutine itself (a nested awaitable would already throw the loop's own error).
#define ZEMBLE_RAISE_CANCELLED()                           \
  do {                                                     \
    co_await asio::this_coro::reset_cancellation_state(); \
    throw Cancelled();                                     \
  } while (0)
}  // namespace

namespace detail {

// The timer is set to time_point::max(), so its wait ends only through notify() cancelling it or
// through cancellation of the awaiting coroutine. Both end it with operation_aborted, so the
// notified flag is what tells the two apart. The flag also records a notify that arrives before
// any wait has started.
struct Waiter::Impl {
  asio::steady_timer timer{loop(), asio::steady_timer::time_point::max()};
  bool notified = false;
};

Waiter::Waiter() : impl_(std::make_unique<Impl>()) {}
Waiter::~Waiter() = default;

// The flag is set before the cancel, so the resumed wait sees it and returns normally. Calling
// this with no wait pending just leaves the flag set, and a later wait() then returns at once.
void Waiter::notify() {
  impl_->notified = true;
  impl_->timer.cancel();
}

bool Waiter::notified() const { return impl_->notified; }

// as_tuple reports the aborted wait as an error code rather than an exception, and that code is
// discarded. Only the flag checked after resuming decides the outcome.
Awaitable<void> Waiter::wait() {
  if (impl_->notified) co_return;
  try {
    // The timer never expires: it ends only through notify() or cancellation.
    co_await impl_->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  } catch (const std::system_error&) {
    // the task was already cancelled when the wait began
  }
  // When notify() and cancellation both happened, notify wins and the wait returns normally.
  if (impl_->notified) co_return;
  ZEMBLE_RAISE_CANCELLED();
}

// Jobs run on pool threads. Workers use post_to_loop to get back to the loop thread, because loop
// objects such as Waiter are loop-thread only.
void post_to_worker(std::function<void()> job) { asio::post(pool(), std::move(job)); }
void post_to_loop(std::function<void()> fn) { asio::post(loop(), std::move(fn)); }

// The completion handler captures done and error by reference. This holds up because the loop is
// run right here until that handler has set done. When run_one finds no work, the context stops;
// restarting it lets the loop keep going until the spawned work completes.
void run_until_complete_void(Awaitable<void> work) {
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(loop(), std::move(work), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  auto& ctx = loop();
  if (ctx.stopped()) ctx.restart();
  while (!done) {
    if (ctx.run_one() == 0) {
      if (ctx.stopped()) ctx.restart();
    }
  }
  // The work's exception is rethrown on the caller's thread.
  if (error) std::rethrow_exception(error);
}

}  // namespace detail

void run_until_complete(Awaitable<void> work) { detail::run_until_complete_void(std::move(work)); }

// This friend lets first_completed put a Waiter on any task's waiter list without making state_
// public.
struct TaskAccess {
  static void add_waiter(const Task& t, detail::Waiter* w);
  static void remove_waiter(const Task& t, detail::Waiter* w);
};

// Every copy of a Task shares this state, and so does its completion handler. cancel_requested is
// set by cancel(); cancelled is set only when the task actually ended by cancellation. waiters
// holds pointers into suspended coroutine frames, and each waker removes its own entry after it
// resumes.
struct Task::State {
  std::string name;
  bool done = false;
  bool cancel_requested = false;
  bool cancelled = false;
  std::exception_ptr error;
  asio::cancellation_signal signal;
  std::vector<detail::Waiter*> waiters;
};

const std::string& Task::name() const {
  // A static empty string lets an empty Task still return a valid reference.
  static const std::string empty;
  return state_ ? state_->name : empty;
}
bool Task::done() const { return state_ && state_->done; }
bool Task::cancelled() const { return state_ && state_->cancelled; }
std::exception_ptr Task::error() const { return state_ ? state_->error : nullptr; }

void Task::cancel() const {
  if (!state_ || state_->done) return;
  // cancel_requested is set before the emit, so task_body can still honour a cancel() that arrives
  // before the coroutine has first run.
  state_->cancel_requested = true;
  state_->signal.emit(asio::cancellation_type::all);
}

Awaitable<void> Task::join() const {
  // The coroutine holds its own shared_ptr, so the state outlives the Task object it was called
  // on. Each round registers a fresh Waiter and removes it whether it woke or threw. Only this
  // waiter's own cancellation is rethrown; the task's error is never rethrown here.
  auto st = state_;
  if (!st) co_return;
  while (!st->done) {
    detail::Waiter w;
    st->waiters.push_back(&w);
    std::exception_ptr err;
    try {
      co_await w.wait();
    } catch (...) {
      err = std::current_exception();
    }
    std::erase(st->waiters, &w);
    if (err) std::rethrow_exception(err);
  }
}

Awaitable<void> Task::wait() const {
  co_await join();
  // A cancelled task's stored error is a fresh Cancelled, so wait() rethrows Cancelled for it.
  if (state_ && state_->error) std::rethrow_exception(state_->error);
}

namespace {
Awaitable<void> task_body(std::shared_ptr<Task::State> st, Awaitable<void> work) {
  // A cancel() made before this first resumption throws here, so none of work runs.
  if (st->cancel_requested) throw Cancelled();
  co_await std::move(work);
}
}  // namespace

// The completion handler is bound to the signal's slot, which is how emit() reaches the running
// coroutine. The handler marks the task done and stores a fresh Cancelled for any cancellation,
// including an operation_aborted system_error. That way every waiter sees one type. Each Waiter is
// notified from a copy of the list; the woken coroutines remove their own entries later.
Task spawn_task(Awaitable<void> work, std::string name) {
  auto st = std::make_shared<Task::State>();
  st->name = std::move(name);
  asio::co_spawn(loop(), task_body(st, std::move(work)),
                 asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr e) {
                   st->done = true;
                   if (is_cancelled(e)) {
                     st->cancelled = true;
                     st->error = std::make_exception_ptr(Cancelled());
                   } else {
                     st->error = e;
                   }
                   auto waiters = st->waiters;
                   for (auto* w : waiters) w->notify();
                 }));
  Task t;
  t.state_ = st;
  return t;
}

Awaitable<void> check_cancelled() {
  // Any set cancellation bit raises Cancelled, after the coroutine's state has been reset.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) ZEMBLE_RAISE_CANCELLED();
}

Awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(loop(), d);
  asio::error_code ec;
  try {
    // Expiry gives an empty error code and a normal return. Cancellation gives operation_aborted
    // through the tuple. The catch covers an await that throws instead. Any error code at all
    // becomes Cancelled.
    std::tie(ec) = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  } catch (const std::system_error& e) {
    ec = e.code();
  }
  if (ec) ZEMBLE_RAISE_CANCELLED();
}

// count holds the free permits. The queue keeps acquirers in FIFO order, each with a pointer to a
// bool in its own frame that release() sets when it hands that acquirer a permit directly.
struct Semaphore::Impl {
  int count;
  std::deque<std::pair<detail::Waiter*, bool*>> queue;  // waiter and its "granted" flag
};

Semaphore::Semaphore(int count) : impl_(std::make_unique<Impl>(Impl{count, {}})) {}
Semaphore::~Semaphore() = default;

int Semaphore::available() const { return impl_->count; }

Awaitable<void> Semaphore::acquire() {
  // The fast path is taken only when nobody is queued, so a newcomer never overtakes the waiters
  // ahead of it.
  if (impl_->count > 0 && impl_->queue.empty()) {
    --impl_->count;
    co_return;
  }
  detail::Waiter w;
  bool granted = false;
  impl_->queue.emplace_back(&w, &granted);
  std::exception_ptr err;
  try {
    co_await w.wait();
  } catch (...) {
    err = std::current_exception();
  }
  // If a permit was already handed over, it is passed on so it is not lost. Otherwise the entry is
  // removed, so a later release() cannot notify a Waiter whose frame is gone.
  if (err) {
    if (granted) {
      release();  // handed to us as we were cancelled: pass it on
    } else {
      std::erase_if(impl_->queue, [&](auto& q) { return q.first == &w; });
    }
    std::rethrow_exception(err);
  }
}

// The permit goes straight to the oldest waiter without raising count, so no fast-path acquire can
// take it before that waiter resumes. For example, with count 0 and queue [A, B], a release grants
// A, leaves [B] and keeps count at 0.
void Semaphore::release() {
  if (!impl_->queue.empty()) {
    auto [w, granted] = impl_->queue.front();
    impl_->queue.pop_front();
    *granted = true;
    w->notify();
  } else {
    ++impl_->count;
  }
}

namespace detail {
// A join throws only when this waiter is cancelled, never for a child's error. On that throw every
// child is cancelled and then joined again so none is left running, and the waiter's exception is
// rethrown.
Awaitable<void> join_all(const std::vector<Task>& tasks) {
  std::exception_ptr err;
  try {
    for (const auto& t : tasks) co_await t.join();
  } catch (...) {
    err = std::current_exception();
  }
  if (err) {
    for (const auto& t : tasks) t.cancel();
    for (const auto& t : tasks) co_await t.join();
    std::rethrow_exception(err);
  }
}
}  // namespace detail

// If works is empty, this returns at once. Errors are rethrown in input order: if the second and
// third children fail, the second one's error is rethrown.
Awaitable<void> gather(std::vector<Awaitable<void>> works) {
  std::vector<Task> tasks;
  for (auto& w : works) tasks.push_back(spawn_task(std::move(w), "gather"));
  co_await detail::join_all(tasks);
  for (const auto& t : tasks)
    if (t.error()) std::rethrow_exception(t.error());
}

// The lowest index that is empty or done is returned. Otherwise one Waiter is registered on every
// task, any finishing task wakes it, and the scan runs again. With an empty vector nothing can
// notify, so the only way out is Cancelled.
Awaitable<std::size_t> first_completed(std::vector<Task> tasks) {
  for (;;) {
    for (std::size_t i = 0; i < tasks.size(); ++i)
      if (!tasks[i] || tasks[i].done()) co_return i;
    detail::Waiter w;
    for (auto& t : tasks) TaskAccess::add_waiter(t, &w);
    std::exception_ptr err;
    try {
      co_await w.wait();
    } catch (...) {
      err = std::current_exception();
    }
    // The Waiter is removed from every list before it is destroyed or rethrown, so no task
    // notifies it afterwards.
    for (auto& t : tasks) TaskAccess::remove_waiter(t, &w);
    if (err) std::rethrow_exception(err);
  }
}

// Both helpers require a non-empty Task, because they dereference state_.
void TaskAccess::add_waiter(const Task& t, detail::Waiter* w) { t.state_->waiters.push_back(w); }
void TaskAccess::remove_waiter(const Task& t, detail::Waiter* w) { std::erase(t.state_->waiters, w); }

}  // namespace zemble
