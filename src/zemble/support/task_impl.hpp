/*
 * Holds the template half of the task header: the typed run_until_complete, the worker-pool
 * bridge, Channel and the typed gathers. run_in_worker posts the call to the pool through
 * start_worker. A shared WorkerSlot carries the result, the error and a stop source; the worker
 * posts a notify back to the loop, and await_worker resumes there. Channel keeps queued items and
 * a list of parked receivers and wakes the front one. gather_outcomes spawns one task per
 * awaitable and, once join_all returns, collects each result or error in input order; gather
 * rethrows the first error.
 */
#pragma once
// Template parts of task.hpp. Included by task.hpp only.
#include <deque>
#include <list>

namespace zemble {

namespace detail {
void run_until_complete_void(Awaitable<void> work);
}  // namespace detail

template <class T>
T run_until_complete(Awaitable<T> work) {
  std::optional<T> out;
  // The result is stored in an optional on the caller's stack. This holds up because
  // run_until_complete_void runs the loop until the wrapper ends. When work throws, the exception
  // is rethrown before *out is read.
  auto wrapper = [](Awaitable<T> w, std::optional<T>* o) -> Awaitable<void> {
    o->emplace(co_await std::move(w));
  };
  detail::run_until_complete_void(wrapper(std::move(work), &out));
  return std::move(*out);
}

namespace detail {
// The worker thread fills value or error. The Waiter is touched only on the loop, because the
// worker posts its notify there rather than calling it.
template <class R>
struct WorkerSlot {
  std::optional<R> value;
  std::exception_ptr error;
  std::stop_source stop;
  Waiter done;
};
template <>
struct WorkerSlot<void> {
  std::exception_ptr error;
  std::stop_source stop;
  Waiter done;
};

// Not a coroutine: g++ 12 mishandles init-captures of coroutine parameters.
template <class R, class Call>
std::shared_ptr<WorkerSlot<R>> start_worker(Call call) {
  auto slot = std::make_shared<WorkerSlot<R>>();
  // The slot is captured by value, so it stays alive for the worker even after a cancelled awaiter
  // has gone.
  post_to_worker([slot, call = std::move(call)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        call(slot->stop.get_token());
      } else {
        slot->value.emplace(call(slot->stop.get_token()));
      }
    } catch (...) {
      slot->error = std::current_exception();
    }
    post_to_loop([slot] { slot->done.notify(); });
  });
  return slot;
}

template <class R>
Awaitable<R> await_worker(std::shared_ptr<WorkerSlot<R>> slot) {
  try {
    co_await slot->done.wait();
  } catch (const Cancelled&) {
    // Stop is requested on the token the worker was given, and Cancelled returns at once; the
    // worker is not waited for.
    slot->stop.request_stop();
    throw;
  }
  if (slot->error) std::rethrow_exception(slot->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot->value);
}
}  // namespace detail

template <class Fn>
auto run_in_worker(Fn fn) -> Awaitable<std::invoke_result_t<Fn>> requires std::is_invocable_v<Fn> {
  // The job starts here, outside any coroutine frame: g++ 12 mishandles function objects held as
  // coroutine parameters.
  using R = std::invoke_result_t<Fn>;
  // This overload wraps fn in a lambda that ignores the stop_token, so both overloads share
  // start_worker.
  return detail::await_worker<R>(
      detail::start_worker<R>([fn = std::move(fn)](std::stop_token) mutable { return fn(); }));
}

template <class Fn>
auto run_in_worker(Fn fn) -> Awaitable<std::invoke_result_t<Fn, std::stop_token>>
  requires std::is_invocable_v<Fn, std::stop_token> {
  using R = std::invoke_result_t<Fn, std::stop_token>;
  return detail::await_worker<R>(detail::start_worker<R>(std::move(fn)));
}

template <class T>
struct Channel<T>::Impl {
  std::deque<T> items;
  // receivers is a std::list, so each receiver's iterator stays valid while others insert or
  // erase.
  std::list<detail::Waiter*> receivers;
};

template <class T>
Channel<T>::Channel() : impl_(std::make_shared<Impl>()) {}

template <class T>
void Channel<T>::send(T value) {
  impl_->items.push_back(std::move(value));
  // Only the front receiver is notified. It stays in the list until it resumes, so several sends
  // in a row notify the same one again; receive() then passes on the leftover items.
  if (!impl_->receivers.empty()) impl_->receivers.front()->notify();
}

template <class T>
bool Channel<T>::empty() const {
  return impl_->items.empty();
}

template <class T>
Awaitable<T> Channel<T>::receive() {
  auto impl = impl_;
  // The loop runs again because a woken receiver may find the items already taken. For example,
  // two sends while A and B wait both notify A. A takes one item, sees one left, and notifies B,
  // which is now at the front.
  while (impl->items.empty()) {
    detail::Waiter waiter;
    auto it = impl->receivers.insert(impl->receivers.end(), &waiter);
    std::exception_ptr err;
    try {
      co_await waiter.wait();
    } catch (...) {
      err = std::current_exception();
    }
    impl->receivers.erase(it);
    if (err) {
      // Pass a wake-up we may have consumed on to the next receiver.
      if (!impl->items.empty() && !impl->receivers.empty()) impl->receivers.front()->notify();
      std::rethrow_exception(err);
    }
  }
  T value = std::move(impl->items.front());
  impl->items.pop_front();
  if (!impl->items.empty() && !impl->receivers.empty()) impl->receivers.front()->notify();
  co_return value;
}

namespace detail {
// Waits for every task; on cancellation of the waiter, cancels them all and waits for them to end.
Awaitable<void> join_all(const std::vector<Task>& tasks);
}  // namespace detail

template <class T>
Awaitable<std::vector<Outcome<T>>> gather_outcomes(std::vector<Awaitable<T>> works) {
  // TaskOf copies are kept for result(), while the plain Task copies share the same state for
  // join_all.
  std::vector<TaskOf<T>> tasks;
  std::vector<Task> plain;
  for (auto& w : works) {
    tasks.push_back(spawn_task_of<T>(std::move(w), "gather"));
    plain.push_back(tasks.back());
  }
  co_await detail::join_all(plain);
  std::vector<Outcome<T>> out;
  for (auto& t : tasks) {
    Outcome<T> o;
    if (t.error()) {
      o.error = t.error();
    } else {
      o.value = t.result();
    }
    out.push_back(std::move(o));
  }
  co_return out;
}

template <class T>
Awaitable<std::vector<T>> gather(std::vector<Awaitable<T>> works) {
  auto outcomes = co_await gather_outcomes<T>(std::move(works));
  std::vector<T> out;
  for (auto& o : outcomes) {
    if (o.error) std::rethrow_exception(o.error);
    out.push_back(std::move(*o.value));
  }
  co_return out;
}

}  // namespace zemble
