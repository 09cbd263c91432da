/*
 * Tests Dispatcher, WorkerPool and EventBus timing rules. Sync commands answer inline, and worker
 * commands run on pool threads without waiting on each other. Argument errors and exceptions come
 * back as reply errors, idle pool threads retire, and events reach subscribers in order without
 * blocking the emitter. A promise and a shared_future hold worker commands until the test opens
 * them.
 */
#include "bridge/events.hpp"
#include "bridge/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace veltora;
using namespace veltora::bridge;
using namespace std::chrono_literals;

namespace {

// Worker commands that block until the test releases them.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> wait = opened.get_future().share();
};

// Captures gate by reference, so the Gate must outlive the dispatched call and be opened before
// the test ends; otherwise the pool's destructor would wait on the blocked task.
void add_blocking_worker(CommandRegistry& registry, const std::string& name, Gate& gate) {
    registry.add(name, RunOn::worker, [&gate](ArgReader&) -> Operation {
        return [&gate] {
            gate.wait.wait();
            return Result<Json>(Json("released"));
        };
    });
}

}  // namespace

TEST(Dispatcher, UnknownCommandIsRejectedByName) {
    CommandRegistry registry;
    WorkerPool pool;
    auto reply = Dispatcher(registry, pool).dispatch_and_wait("launcher_nope", Json::object());
    EXPECT_EQ(reply.envelope().dump(), R"({"ok":false,"error":"Command launcher_nope not found."})");
}

// Two worker commands are still blocked when quick_worker is dispatched, so it can only answer if
// the pool starts another thread instead of queueing it behind them.
TEST(Dispatcher, BusyWorkersDelayNeitherSyncCommandsNorOtherWorkers) {
    CommandRegistry registry;
    Gate first, second;
    add_blocking_worker(registry, "long_a", first);
    add_blocking_worker(registry, "long_b", second);
    registry.add("quick_worker", RunOn::worker,
                 [](ArgReader&) -> Operation { return [] { return Result<Json>(Json(1)); }; });
    registry.add("quick_sync", RunOn::sync, [](ArgReader&) -> Operation { return [] { return Result<Json>(Json(2)); }; });
    WorkerPool pool;
    Dispatcher dispatcher(registry, pool);

    std::promise<Reply> a, b;
    dispatcher.dispatch("long_a", Json::object(), [&](Reply r) { a.set_value(std::move(r)); });
    dispatcher.dispatch("long_b", Json::object(), [&](Reply r) { b.set_value(std::move(r)); });

    // Both long workers still hold their threads while these answer.
    EXPECT_EQ(dispatcher.dispatch_and_wait("quick_sync", Json::object()).value, 2);
    EXPECT_EQ(dispatcher.dispatch_and_wait("quick_worker", Json::object()).value, 1);

    first.opened.set_value();
    second.opened.set_value();
    EXPECT_EQ(a.get_future().get().value, "released");
    EXPECT_EQ(b.get_future().get().value, "released");
}

// answered is a plain bool read right after dispatch returns. The test holds only if the sync
// command's callback ran on the calling thread before that return.
TEST(Dispatcher, SyncCommandAnswersBeforeDispatchReturns) {
    CommandRegistry registry;
    registry.add("sync", RunOn::sync, [](ArgReader&) -> Operation { return [] { return Result<Json>(nullptr); }; });
    WorkerPool pool;
    bool answered = false;
    Dispatcher(registry, pool).dispatch("sync", Json::object(), [&](Reply r) { answered = r.ok; });
    EXPECT_TRUE(answered);
}

// The handler reads deliveryId before it returns the Operation, so the missing-argument error ends
// the call while ran is still false.
TEST(Dispatcher, ArgumentErrorsStopTheCommandBeforeItRuns) {
    CommandRegistry registry;
    std::atomic<bool> ran = false;
    registry.add("needs_id", RunOn::worker, [&ran](ArgReader& a) -> Operation {
        auto id = a.string("deliveryId");
        return [&ran] {
            ran = true;
            return Result<Json>(nullptr);
        };
    });
    WorkerPool pool;
    auto reply = Dispatcher(registry, pool).dispatch_and_wait("needs_id", Json::object());
    EXPECT_EQ(reply.error, "Command needs_id: missing required argument deliveryId.");
    EXPECT_FALSE(ran);
}

// A thrown exception becomes 'Background task crashed: ' plus what(). A returned make_error passes
// through unchanged in the envelope.
TEST(Dispatcher, CrashingWorkerAnswersWithTheCrashText) {
    CommandRegistry registry;
    registry.add("boom", RunOn::worker, [](ArgReader&) -> Operation {
        return []() -> Result<Json> { throw std::runtime_error("index out of range"); };
    });
    registry.add("fails", RunOn::worker,
                 [](ArgReader&) -> Operation { return [] { return Result<Json>(make_error("Nope.")); }; });
    WorkerPool pool;
    Dispatcher dispatcher(registry, pool);
    EXPECT_EQ(dispatcher.dispatch_and_wait("boom", Json::object()).error,
              "Background task crashed: index out of range");
    EXPECT_EQ(dispatcher.dispatch_and_wait("fails", Json::object()).envelope().dump(),
              R"({"ok":false,"error":"Nope."})");
}

TEST(WorkerPool, IdleThreadsRetireAndTheDestructorWaitsForRunningTasks) {
    std::atomic<int> done = 0;
    {
        // 20ms is the idle time after which a thread retires. Each task sleeps 30ms, so all three
        // are busy at once and need three threads, and leaving the scope must wait for them before
        // done can read 3.
        WorkerPool pool(20ms);
        for (int i = 0; i < 3; ++i)
            pool.submit([&done] {
                std::this_thread::sleep_for(30ms);
                ++done;
            });
        EXPECT_EQ(pool.live_threads(), 3u);
    }
    EXPECT_EQ(done, 3);

    WorkerPool pool(10ms);
    pool.submit([] {});
    // Polls for up to five seconds until the 10ms idle timeout retires the single thread.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pool.live_threads() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.live_threads(), 0u);
}

TEST(EventBus, DeliversInOrderWithoutBlockingTheEmitter) {
    EventBus bus;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<int> seen;
    // The subscriber blocks until release, so emit must queue events rather than deliver them
    // inline. flush then waits for all 100 events, which must arrive in emit order.
    bus.subscribe([&](const std::string& event, const Json& payload) {
        released.wait();  // a stuck transport
        if (event == "tick") seen.push_back(payload.get<int>());
    });
    for (int i = 0; i < 100; ++i) bus.emit("tick", i);  // returns although nothing was delivered
    release.set_value();
    bus.flush();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}
