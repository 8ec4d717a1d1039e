/*
 * Checks the process-wide statistics kept for the Pool allocator: a count of live allocators, the
 * total chunk memory, the totals recorded at the last chunk addition and at the last clear, and
 * optional log lines for each event. The counters and switches are static, so the fixture puts the
 * switches back after every test. Each Document counts as one allocator. Later tests cover an
 * allocator marked as prohibited: Malloc still returns memory with a log line, SetString with a
 * max length and CopyFrom leave the value as it was, and the string constructor still builds its
 * text.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/log.h"
#include "tests/json/util.h"

namespace {

using tavro::json_test::parse;
using tavro::json_test::Pool;

// Restores the process-wide statistics switches after a test.
class AllocatorStatistics : public ::testing::Test {
 protected:
  // Puts counting back on and logging back off, the state the other tests expect at start, so one
  // test's switches cannot leak into the next.
  void TearDown() override {
    Pool::s_bRapidjSonStatEnabled = true;
    Pool::s_bRapidjSonStatLogEnabled = false;
  }
};

// Keeps only the text of each captured line so a whole sequence can be compared in one vector
// equality.
std::vector<std::string> texts(const tavro::log::capture& cap) {
  std::vector<std::string> out;
  for (const auto& e : cap.lines()) out.push_back(e.line);
  return out;
}

// A new Document counts as an allocator but holds no chunk until its first allocation, and parsing
// then adds one 0x10000 chunk. b's chunk makes the total 0x10000 + 0x20000 = 0x30000, and clearing
// a removes its 0x10000, leaving 0x20000. When both documents are destroyed, every counter returns
// to zero.
TEST_F(AllocatorStatistics, CountLiveAllocatorsAndTheirChunksBackToZero) {
  // Both counters must start at zero, so no allocator from an earlier test in the process may
  // still be alive.
  ASSERT_EQ(Pool::s_lNumberOfAllocator, 0);
  ASSERT_EQ(Pool::s_lMemoryAllocated, 0);
  {
    rapidjson::Document a;
    rapidjson::Document b;
    EXPECT_EQ(Pool::s_lNumberOfAllocator, 2);
    EXPECT_EQ(Pool::s_lMemoryAllocated, 0);  // no chunk before the first allocation
    ASSERT_TRUE(parse(a, R"({"name":"a long enough text","list":[1,2,3]})"));
    EXPECT_EQ(Pool::s_lMemoryAllocated, 0x10000);
    EXPECT_EQ(Pool::s_lLastAddChunkMemoryAllocated, 0x10000);
    EXPECT_EQ(static_cast<long>(a.GetAllocator().Capacity()), 0x10000);

    // A block larger than a chunk gets a chunk of its own size.
    b.GetAllocator().Malloc(0x20000);
    EXPECT_EQ(Pool::s_lMemoryAllocated, 0x30000);
    EXPECT_EQ(Pool::s_lLastAddChunkMemoryAllocated, 0x30000);

    a.GetAllocator().Clear();
    EXPECT_EQ(Pool::s_lMemoryAllocated, 0x20000);
    EXPECT_EQ(Pool::s_lLastClearMemoryAllocated, 0x20000);
  }
  EXPECT_EQ(Pool::s_lNumberOfAllocator, 0);
  EXPECT_EQ(Pool::s_lMemoryAllocated, 0);
  EXPECT_EQ(Pool::s_lLastClearMemoryAllocated, 0);
}

// With logging on, construction, chunk addition, clear and destruction each write one
// error-priority line carrying the counter after the event (1 allocator, 65536 bytes, 0 bytes, 0
// allocators), and the clear is written before the destructor's line.
TEST_F(AllocatorStatistics, WritesEachEventAsOneLineWhenLoggingIsOn) {
  Pool::s_bRapidjSonStatLogEnabled = true;
  tavro::log::capture cap;
  {
    Pool pool;
    pool.Malloc(16);
  }
  EXPECT_EQ(texts(cap), (std::vector<std::string>{
                            "[0xffffffff] rapidJson: MemoryPoolAllocator ctor: 1\n",
                            "[0xffffffff] rapidJson: MemoryPoolAllocator: AddChunk: memory: 65536\n",
                            "[0xffffffff] rapidJson: MemoryPoolAllocator: clear(65536): memory: 0\n",
                            "[0xffffffff] rapidJson: MemoryPoolAllocator dtor: 0\n",
                        }));
  for (const auto& e : cap.lines()) EXPECT_EQ(e.priority, tavro::log::error);
}

TEST_F(AllocatorStatistics, WritesNoLineByDefault) {
  tavro::log::capture cap;
  {
    rapidjson::Document doc;
    ASSERT_TRUE(parse(doc, R"({"a":"text"})"));
  }
  EXPECT_TRUE(cap.lines().empty());
}

// With counting off, neither construction, Malloc nor destruction moves either counter away from
// zero.
TEST_F(AllocatorStatistics, CountNothingWhileDisabled) {
  Pool::s_bRapidjSonStatEnabled = false;
  {
    Pool pool;
    pool.Malloc(16);
    EXPECT_EQ(Pool::s_lNumberOfAllocator, 0);
    EXPECT_EQ(Pool::s_lMemoryAllocated, 0);
  }
  EXPECT_EQ(Pool::s_lNumberOfAllocator, 0);
  EXPECT_EQ(Pool::s_lMemoryAllocated, 0);
}

// A prohibited allocator still returns memory from Malloc; the call logs the refusal with the
// requested size of 24, followed by a summary of both counters.
TEST_F(AllocatorStatistics, ProhibitedAllocatorLogsButStillServesMalloc) {
  Pool pool;
  pool.SetAllocationProhibited(true);
  ASSERT_TRUE(pool.IsAllocationProhibited());
  tavro::log::capture cap;
  EXPECT_NE(pool.Malloc(24), nullptr);
  EXPECT_EQ(texts(cap), (std::vector<std::string>{
                            "rapidJson: Malloc: allocation prohibited, size = 24\n",
                            "rapidJson: MemoryPoolAllocator: number of allocator: 1, memory allocated: 0\n",
                        }));
}

// The integer 7 survives both calls, so SetString with a max length and CopyFrom each stop before
// changing the value, and each writes its own line.
TEST_F(AllocatorStatistics, ProhibitedAllocatorLeavesSetStringAndCopyFromUndone) {
  rapidjson::Document source;
  ASSERT_TRUE(parse(source, R"({"a":"text"})"));
  Pool pool;
  pool.SetAllocationProhibited(true);
  rapidjson::Value v(7);
  tavro::log::capture cap;

  v.SetString("abc", 3, pool, 3);
  v.CopyFrom(source, pool);

  EXPECT_TRUE(v.IsInt());
  EXPECT_EQ(texts(cap), (std::vector<std::string>{
                            "rapidJson: SetString(abc): Allocation is Prohibited\n",
                            "rapidJson: CopyFrom Allocation is prohibited from this allocator\n",
                        }));
}

// The string constructor logs the prohibition but still copies the text, so the new value holds
// abc.
TEST_F(AllocatorStatistics, ProhibitedAllocatorStillGivesANewStringItsBuffer) {
  Pool pool;
  pool.SetAllocationProhibited(true);
  tavro::log::capture cap;
  rapidjson::Value v("abc", 3, pool);
  EXPECT_STREQ(v.GetString(), "abc");
  EXPECT_TRUE(cap.contains("rapidjson: SetStringRaw(abc): error: allocation prohibited\n"));
}

}  // namespace
