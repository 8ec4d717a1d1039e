/*
 * Runs four threads that each create two documents, parse one, deep-copy it into the other and
 * sometimes clear the first, 200 times over. After all threads have joined, the shared allocator
 * counters must be back to zero. A lost update under concurrent construction, chunk addition,
 * clear or destruction would leave them at some other value.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/json/util.h"

namespace {

using tavro::json_test::parse;
using tavro::json_test::Pool;

// Documents made and dropped on several threads at once keep the shared counters exact.
TEST(AllocatorStatisticsThreads, CountersStayExactUnderConcurrentDocuments) {
  // The final check expects exactly zero, so no allocator from an earlier test may still be alive.
  ASSERT_EQ(Pool::s_lNumberOfAllocator, 0);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) {
        rapidjson::Document a;
        rapidjson::Document b;
        // The parse result is ignored because only the allocations matter; every third round
        // clears a's allocator early, which adds clear events among the other threads' chunk
        // additions.
        parse(a, R"({"name":"text","list":[1,2,3]})");
        b.CopyFrom(a, b.GetAllocator());
        if (i % 3 == 0) a.GetAllocator().Clear();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Takes s_statMutex before reading the counters.
  std::lock_guard<std::recursive_mutex> lock(Pool::s_statMutex);
  EXPECT_EQ(Pool::s_lNumberOfAllocator, 0);
  EXPECT_EQ(Pool::s_lMemoryAllocated, 0);
}

}  // namespace
