#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vorda/base/worker_pool.h"

using vorda::base::WorkerPool;

namespace {

// What the tasks saw: the order they ran in and the threads they ran on.
struct Record {
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;

    void add(int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
        threads.insert(std::this_thread::get_id());
    }
};

}  // namespace

TEST(WorkerPoolOfOne, RunsTasksOneAtATimeInPostOrderOffTheCaller) {
    Record record;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    WorkerPool queue(1);
    // The first task holds the thread until every other task is queued behind it.
    ASSERT_TRUE(queue.post([opened] { opened.wait(); }));
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(queue.post([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            record.add(i);
            std::this_thread::yield();
            running.fetch_sub(1);
        }));
    }
    gate.set_value();
    queue.finish();

    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(record.order, expected);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(record.threads.size(), 1u);
    EXPECT_NE(*record.threads.begin(), std::this_thread::get_id());
}

TEST(WorkerPoolOfOne, PostersOnManyThreadsKeepTheirOwnOrder) {
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    Record record;
    {
        WorkerPool queue(1);
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&, p] {
                for (int i = 0; i < kEach; ++i) queue.post([&, p, i] { record.add(p * kEach + i); });
            });
        for (auto& poster : posters) poster.join();
        // The destructor drains like finish().
    }
    ASSERT_EQ(record.order.size(), size_t{kPosters * kEach});
    std::vector<int> last(kPosters, -1);
    for (const int n : record.order) {
        const int poster = n / kEach;
        EXPECT_GT(n % kEach, last[poster]) << "poster " << poster << " out of order";
        last[poster] = n % kEach;
    }
}

TEST(WorkerPoolOfOne, FinishWaitsForTheRunningTaskAndRunsThoseQueuedThenRefusesMore) {
    Record record;
    std::promise<void> started;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    WorkerPool queue(1);
    ASSERT_TRUE(queue.post([&, opened] {
        started.set_value();
        opened.wait();
        record.add(0);
    }));
    ASSERT_TRUE(queue.post([&] { record.add(1); }));
    started.get_future().wait();

    // finish() from another thread blocks while the first task holds the queue. The queue
    // refusing tasks shows that finish() has begun; the first task cannot end before the gate
    // opens, so finish() must still be waiting.
    auto finished = std::async(std::launch::async, [&] { queue.finish(); });
    while (queue.post([] {})) std::this_thread::yield();
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.set_value();
    finished.get();

    EXPECT_EQ(record.order, (std::vector<int>{0, 1}));
    EXPECT_FALSE(queue.post([&] { record.add(2); }));
    queue.finish();  // a second finish is harmless
    EXPECT_EQ(record.order, (std::vector<int>{0, 1}));
}

TEST(WorkerPoolOfOne, ATaskThatThrowsDoesNotStopTheOnesAfterIt) {
    Record record;
    WorkerPool queue(1);
    queue.post([&] { record.add(0); });
    queue.post([] { throw std::runtime_error("launcher gone"); });
    queue.post([&] { record.add(2); });
    queue.finish();
    EXPECT_EQ(record.order, (std::vector<int>{0, 2}));
}

TEST(WorkerPoolOfOne, FinishWithoutTasksAndPostAfterwardsIsRefused) {
    WorkerPool queue(1);
    queue.finish();
    bool ran = false;
    EXPECT_FALSE(queue.post([&] { ran = true; }));
    queue.finish();
    EXPECT_FALSE(ran);
}

namespace {

size_t thread_count() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace

// Threads come with the work: none for an unused pool, then as many as the tasks that wait for
// each other need, up to the limit.
TEST(WorkerPool, StartsThreadsOnlyForWorkUpToItsLimit) {
    const size_t before = thread_count();
    WorkerPool pool(3);
    EXPECT_EQ(thread_count(), before);

    // Three tasks that each wait for all three to have started: they finish only when three
    // threads run them at once.
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
    std::atomic<int> met{0};
    std::set<std::thread::id> threads;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.post([&] {
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++arrived;
            all_in.notify_all();
            if (all_in.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == 3; })) ++met;
        }));
    }
    // A fourth task waits for a free thread instead of a fourth thread.
    std::promise<std::thread::id> fourth;
    ASSERT_TRUE(pool.post([&] { fourth.set_value(std::this_thread::get_id()); }));
    const auto fourth_thread = fourth.get_future().get();
    pool.finish();

    EXPECT_EQ(met.load(), 3);
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_TRUE(threads.count(fourth_thread));
    EXPECT_EQ(thread_count(), before);
    EXPECT_FALSE(pool.post([] {}));
}
