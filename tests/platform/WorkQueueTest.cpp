#include "platform/WorkQueue.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using platform::WorkQueue;

// Jobs run in the order given, however far the giver is ahead; finish() returns once all ran.
TEST(WorkQueue, JobsRunInTheOrderGiven) {
    std::vector<int> ran;
    WorkQueue queue(2);
    for (int i = 0; i < 1000; ++i)
        queue.give([&ran, i] { ran.push_back(i); });
    queue.finish();
    ASSERT_EQ(ran.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
}

// The first failure is what finish() throws; the jobs after it do not run, and the queue's end
// neither throws nor hangs.
TEST(WorkQueue, AFailureEndsTheJobsAfterItAndIsThrownByFinish) {
    std::vector<int> ran;
    {
        WorkQueue queue(1);
        for (int i = 0; i < 50; ++i)
            queue.give([&ran, i] {
                if (i == 10)
                    throw std::runtime_error("job 10");
                if (i == 20)
                    throw std::logic_error("job 20");
                ran.push_back(i);
            });
        EXPECT_THROW(
            {
                try {
                    queue.finish();
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "job 10");
                    throw;
                }
            },
            std::runtime_error);
        queue.give([&ran] { ran.push_back(99); });
        EXPECT_THROW(queue.finish(), std::runtime_error);
    }
    ASSERT_EQ(ran.size(), 10u);
    EXPECT_EQ(ran.back(), 9);
}

// Jobs given and never waited for still run before the queue is gone.
TEST(WorkQueue, TheEndWaitsForTheJobsGiven) {
    int ran = 0;
    {
        WorkQueue queue(4);
        for (int i = 0; i < 100; ++i)
            queue.give([&ran] { ++ran; });
    }
    EXPECT_EQ(ran, 100);
}
