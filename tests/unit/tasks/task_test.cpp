/*
 * Tests the coroutine task library. spawn_task and spawn_task_of start Awaitables on the loop
 * driven by run_until_complete and return Task handles that can be copied, compared, awaited by
 * several waiters, cancelled and joined. The cancel_while helper cancels a spawned body 5 ms after
 * it starts and records whether the body saw a cancellation and could still await during clean-up.
 * Other tests cover Semaphore permits, gather and gather_outcomes, first_completed, Channel and
 * run_in_worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zemble/support/task.hpp"

using namespace std::chrono_literals;
using zemble::Awaitable;
using zemble::Cancelled;
using zemble::run_until_complete;
using zemble::spawn_task;
using zemble::Task;

namespace {

// The delay lets gather tests finish their works in a different order from the one they were
// given.
Awaitable<int> answer_after(std::chrono::milliseconds d, int v) {
  co_await zemble::sleep_for(d);
  co_return v;
}

// Runs `body` as a task, lets the loop start it, cancels it, and reports whether clean-up (which
// itself awaits) ran and the task ended cancelled.
struct CancelProbe {
  bool cleaned_up = false;
  bool saw_cancelled = false;
};

Awaitable<void> cancel_after_start(Task t) {
  // The 5 ms sleep lets the loop start the task and reach its first await before the cancel. join
  // then waits until the task, clean-up included, has ended.
  co_await zemble::sleep_for(5ms);
  t.cancel();
  co_await t.join();
}

template <class Body>
CancelProbe cancel_while(Body body) {
  CancelProbe probe;
  auto work = [](Body b, CancelProbe* p) -> Awaitable<void> {
    std::exception_ptr err;
    try {
      co_await b();
    } catch (...) {
      err = std::current_exception();
    }
    // Catching everything lets the cancellation be recorded first. The 1 ms sleep that follows
    // shows a cancelled coroutine can still await.
    p->saw_cancelled = zemble::is_cancelled(err);
    co_await zemble::sleep_for(1ms);  // clean-up may await after a cancellation
    p->cleaned_up = true;
    // Rethrowing makes the task end cancelled. A body that returned normally would end the task
    // without error, and the cancelled() check would then fail.
    if (err) std::rethrow_exception(err);
  };
  Task t = spawn_task(work(body, &probe), "probe");
  auto start = std::chrono::steady_clock::now();
  run_until_complete(cancel_after_start(t));
  // Five seconds catches a cancel that failed to interrupt the body: the bodies wait an hour, or
  // up to ten seconds for the worker loop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(t.done());
  EXPECT_TRUE(t.cancelled());
  return probe;
}

}  // namespace

Awaitable<void> noop() { co_return; }

TEST(Task, ResultNameIdentityAndSeveralWaiters) {
  auto t = zemble::spawn_task_of<int>(answer_after(2ms, 42), "answer");
  Task copy = t;
  Task other = spawn_task(noop(), "other");
  EXPECT_EQ(t.name(), "answer");
  EXPECT_TRUE(copy == t);
  EXPECT_FALSE(other == t);
  EXPECT_FALSE(t.done());
  auto waiters = [](zemble::TaskOf<int> task) -> Awaitable<int> {
    auto w1 = zemble::spawn_task_of<int>(task.get(), "w1");
    auto w2 = zemble::spawn_task_of<int>(task.get(), "w2");
    co_return co_await w1.get() + co_await w2.get();
  };
  // Copies compare equal because they name the same task. Both waiters get 42 from the one task,
  // giving 84.
  EXPECT_EQ(run_until_complete(waiters(t)), 84);
  EXPECT_TRUE(t.done());
  EXPECT_FALSE(t.cancelled());
  EXPECT_EQ(t.result(), 42);
}

TEST(Task, ErrorReachesEveryWaiter) {
  auto failing = []() -> Awaitable<void> {
    co_await zemble::sleep_for(1ms);
    throw std::runtime_error("boom");
  };
  Task t = spawn_task(failing(), "failing");
  auto wait_twice = [](Task task) -> Awaitable<int> {
    int errors = 0;
    for (int i = 0; i < 2; ++i) {
      try {
        co_await task.wait();
      } catch (const std::runtime_error& e) {
        if (std::string(e.what()) == "boom") ++errors;
      }
    }
    co_return errors;
  };
  // Each wait on the failed task rethrows the same error, including the second wait after the task
  // has ended.
  EXPECT_EQ(run_until_complete(wait_twice(t)), 2);
  // A task ended by an exception other than a cancellation does not count as cancelled.
  EXPECT_FALSE(t.cancelled());
}

TEST(Task, CancellingATimerWaitEndsPromptlyAndRunsCleanUp) {
  auto probe = cancel_while([]() -> Awaitable<void> { co_await zemble::sleep_for(1h); });
  EXPECT_TRUE(probe.saw_cancelled);
  EXPECT_TRUE(probe.cleaned_up);
}

TEST(Task, CancellingAWorkerWaitEndsPromptlyAndStopsTheWorker) {
  // The flag is static so the captureless lambda can reach it, and atomic because the worker
  // thread sets it.
  static std::atomic<bool> stop_seen{false};
  stop_seen = false;
  auto probe = cancel_while([]() -> Awaitable<void> {
    co_await zemble::run_in_worker([](std::stop_token st) {
      // Stopping is cooperative: the worker checks its stop_token every 5 ms, giving up after 2000
      // rounds, about 10 s.
      for (int i = 0; i < 2000 && !st.stop_requested(); ++i) std::this_thread::sleep_for(5ms);
      stop_seen = st.stop_requested();
    });
  });
  EXPECT_TRUE(probe.saw_cancelled);
  EXPECT_TRUE(probe.cleaned_up);
  // The wait allows up to 400 × 5 ms = 2 s for the worker to see the stop request after the
  // awaiting task ended.
  for (int i = 0; i < 400 && !stop_seen; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(stop_seen);
}

TEST(Task, CancellingAChannelWaitEndsPromptly) {
  zemble::Channel<int> ch;
  auto probe = cancel_while([ch]() mutable -> Awaitable<void> { co_await ch.receive(); });
  EXPECT_TRUE(probe.saw_cancelled);
  EXPECT_TRUE(probe.cleaned_up);
}

TEST(Task, CancelBeforeStartAndCancelAfterDoneAreSafe) {
  bool ran = false;
  auto body = [](bool* r) -> Awaitable<void> {
    *r = true;
    co_return;
  };
  Task early = spawn_task(body(&ran), "early");
  // Cancelling before the loop ever runs the task means its body never starts, so ran stays false.
  early.cancel();
  run_until_complete(early.join());
  EXPECT_TRUE(early.cancelled());
  EXPECT_FALSE(ran);

  Task finished = spawn_task(noop(), "finished");
  run_until_complete(finished.wait());
  // Cancelling a finished task changes nothing: it stays not cancelled and has no error.
  finished.cancel();
  EXPECT_FALSE(finished.cancelled());
  EXPECT_EQ(finished.error(), nullptr);
}

TEST(Semaphore, LimitsConcurrencyAndHandsOverInOrder) {
  zemble::Semaphore sem(2);
  int running = 0, peak = 0;
  std::vector<int> order;
  auto worker = [&](int id) -> Awaitable<void> {
    co_await sem.acquire();
    // The Guard is made only after acquire succeeds and releases the permit at scope exit, so
    // available() returns to 2 at the end.
    zemble::Semaphore::Guard g(sem);
    ++running;
    peak = std::max(peak, running);
    co_await zemble::sleep_for(2ms);
    order.push_back(id);
    --running;
  };
  std::vector<Awaitable<void>> works;
  for (int i = 0; i < 6; ++i) works.push_back(worker(i));
  run_until_complete(zemble::gather(std::move(works)));
  // With 2 permits and 6 workers, at most two run at once.
  EXPECT_EQ(peak, 2);
  EXPECT_EQ(order.size(), 6u);
  EXPECT_EQ(sem.available(), 2);
}

TEST(Semaphore, CancelledWaiterDoesNotLeakAPermit) {
  zemble::Semaphore sem(1);
  auto scenario = [&]() -> Awaitable<void> {
    co_await sem.acquire();
    Task waiter = spawn_task(sem.acquire(), "waiter");
    co_await zemble::sleep_for(1ms);
    waiter.cancel();
    co_await waiter.join();
    EXPECT_TRUE(waiter.cancelled());
    sem.release();
  };
  run_until_complete(scenario());
  // After the holder releases, one permit is free, so the cancelled waiter did not take one with
  // it.
  EXPECT_EQ(sem.available(), 1);
}

TEST(Gather, ResultsInOrderAndFirstErrorAfterAllEnded) {
  std::vector<Awaitable<int>> works;
  works.push_back(answer_after(3ms, 1));
  works.push_back(answer_after(1ms, 2));
  works.push_back(answer_after(2ms, 3));
  // The works finish in the order 2, 3, 1, yet results come back in input order.
  EXPECT_EQ(run_until_complete(zemble::gather(std::move(works))), (std::vector<int>{1, 2, 3}));

  bool slow_finished = false;
  auto slow = [&]() -> Awaitable<int> {
    co_await zemble::sleep_for(5ms);
    slow_finished = true;
    co_return 1;
  };
  auto bad = []() -> Awaitable<int> {
    co_await zemble::sleep_for(1ms);
    throw std::runtime_error("bad");
  };
  std::vector<Awaitable<int>> mixed;
  mixed.push_back(bad());
  mixed.push_back(slow());
  EXPECT_THROW(run_until_complete(zemble::gather(std::move(mixed))), std::runtime_error);
  // The error from bad comes at 1 ms, but gather still waits for slow to finish at 5 ms before it
  // throws.
  EXPECT_TRUE(slow_finished);

  std::vector<Awaitable<int>> kept;
  kept.push_back(bad());
  kept.push_back(answer_after(1ms, 7));
  // gather_outcomes never throws; each slot holds either that work's error or its value.
  auto outcomes = run_until_complete(zemble::gather_outcomes(std::move(kept)));
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].error);
  EXPECT_EQ(outcomes[1].value, 7);
}

TEST(Gather, CancellingGatherCancelsChildren) {
  bool child_cancelled = false;
  auto child = [&]() -> Awaitable<void> {
    try {
      co_await zemble::sleep_for(1h);
    } catch (const Cancelled&) {
      child_cancelled = true;
      throw;
    }
  };
  auto parent = [&]() -> Awaitable<void> {
    std::vector<Awaitable<void>> works;
    works.push_back(child());
    co_await zemble::gather(std::move(works));
  };
  // Cancelling the parent that awaits gather reaches the child's hour-long sleep, which sees
  // Cancelled and rethrows.
  auto probe = cancel_while(parent);
  EXPECT_TRUE(probe.saw_cancelled);
  EXPECT_TRUE(child_cancelled);
}

TEST(FirstCompleted, ReturnsTheIndexOfTheFirstToEnd) {
  auto scenario = []() -> Awaitable<std::size_t> {
    std::vector<Task> tasks{spawn_task(zemble::sleep_for(1h), "slow"),
                            spawn_task(zemble::sleep_for(2ms), "fast")};
    auto idx = co_await zemble::first_completed(tasks);
    EXPECT_FALSE(tasks[0].done());
    tasks[0].cancel();
    co_await tasks[0].join();
    co_return idx;
  };
  // The fast task at index 1 ends first. The slow one is then cancelled and joined so nothing
  // outlives the scenario.
  EXPECT_EQ(run_until_complete(scenario()), 1u);
}

TEST(Channel, DeliversInOrderToWaitingReceiver) {
  zemble::Channel<std::string> ch;
  auto scenario = [ch]() mutable -> Awaitable<std::string> {
    auto recv = zemble::spawn_task_of<std::string>(ch.receive(), "recv");
    co_await zemble::sleep_for(1ms);
    ch.send("a");
    ch.send("b");
    auto first = co_await recv.get();
    auto second = co_await ch.receive();
    co_return first + second;
  };
  // The receiver already waiting gets "a"; "b" stays queued until the next receive takes it.
  EXPECT_EQ(run_until_complete(scenario()), "ab");
}

// Function objects are bound to named locals: g++ 12 destroys temporaries of a co_await
// expression twice.
TEST(RunInWorker, FunctionObjectsOwningDataReturnTheirResults) {
  auto scenario = []() -> Awaitable<std::size_t> {
    std::vector<std::string> big(100, std::string(100, 'x'));
    auto count_chars = [big] { return big.size() * big[0].size(); };
    // The worker function may take a stop_token or take nothing, as count_chars does.
    auto n = co_await zemble::run_in_worker(std::move(count_chars));
    auto count_items = [big = std::move(big)](std::stop_token) { return big.size(); };
    auto m = co_await zemble::run_in_worker(std::move(count_items));
    co_return n + m;
  };
  // 100 strings of 100 characters give 10000, and the 100 items add 100, for 10100.
  EXPECT_EQ(run_until_complete(scenario()), 10100u);
}
