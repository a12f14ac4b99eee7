/*
 * Tests a byte ring that queues frames of varying length, each kept as a 16-byte header followed
 * by its payload. Push takes the payload length from the header or, given two parts, writes their
 * sum into it; Pop returns header and payload in the order they went in. Storage appears with the
 * first push and stays until Release. One thread may push while another pops. The last test covers
 * the pool that lends such rings out and takes back only its own.
 */
#include "service/NewFlow/CFrameRingBufferEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/xObjectPool.h"

namespace {

// The ring gets this as a plain pointer and finds the payload length in it, so the field order and
// the size of 16 bytes must stay as they are.
struct Header {
  uint32_t kind;
  uint32_t length;
  uint64_t timestamp;
};
static_assert(sizeof(Header) == 16, "frame header");

// Each byte is 7 more than the one before, modulo 256, and the start depends on the seed. A
// shifted payload or one from a neighbouring frame therefore fails the comparison.
std::vector<uint8_t> Payload(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> p(length);
  for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
  return p;
}

TEST(FrameRingBufferEx, PushAndPopKeepFramesInOrder) {
  CFrameRingBufferEx ring;
  EXPECT_FALSE(ring.HasStorage()) << "nothing is allocated before the first push";
  // The largest frame has 1000 + 49 * 100 = 5900 bytes, or 5916 with its header, so the record
  // size of 10240 need not grow.
  for (uint32_t i = 0; i < 50; ++i) {
    Header h{i, 1000 + i * 100, i * 40000ull};
    const std::vector<uint8_t> p = Payload(h.length, static_cast<uint8_t>(i));
    ASSERT_TRUE(ring.Push(&h, p.data()));
  }
  EXPECT_EQ(50u, ring.GetFrameCount());
  EXPECT_EQ(10240u, ring.GetMaxRecord()) << "no frame was larger than the first guess";
  // Pop is not told how large the buffer is, so the caller must provide room for the largest
  // payload that can be queued.
  std::vector<uint8_t> out(CFrameRingBufferEx::kMaxPayload);
  for (uint32_t i = 0; i < 50; ++i) {
    Header h{};
    uint32_t length = 0;
    // Odd frames use the short form of Pop and even ones the form that also reports the length;
    // both must advance the ring alike.
    ASSERT_TRUE(i % 2 ? ring.Pop(&h, out.data()) : ring.Pop(&h, out.data(), &length));
    EXPECT_EQ(i, h.kind);
    EXPECT_EQ(1000 + i * 100, h.length);
    EXPECT_EQ(Payload(h.length, static_cast<uint8_t>(i)), std::vector<uint8_t>(out.begin(), out.begin() + h.length));
  }
  EXPECT_EQ(0, ring.GetQueuedBytes());
  EXPECT_EQ(0, ring.GetUsedBytes());
  EXPECT_EQ(CFrameRingBufferEx::kFreeLimit, ring.GetFreeBytes());
}

// One bound on both sides: every frame a push takes, a pop hands out.
TEST(FrameRingBufferEx, PayloadBoundsAreTheSameForPushAndPop) {
  const struct {
    uint32_t length;
    bool taken;
  } cases[] = {{0, false}, {1, true}, {CFrameRingBufferEx::kMaxPayload, true}, {CFrameRingBufferEx::kMaxPayload + 1, false}};
  std::vector<uint8_t> payload(CFrameRingBufferEx::kMaxPayload + 1, 0x5a);
  std::vector<uint8_t> out(CFrameRingBufferEx::kMaxPayload + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    CFrameRingBufferEx ring;
    Header h{1, c.length, 2};
    EXPECT_EQ(c.taken, ring.Push(&h, payload.data()));
    Header back{};
    // After a refused push the ring must still be empty, so this Pop fails too; a half-written
    // frame would show up here.
    EXPECT_EQ(c.taken, ring.Pop(&back, out.data()));
    if (c.taken) {
      // The record size grows only when payload plus header exceeds 10240. One byte needs 17 and
      // leaves it there, while kMaxPayload raises it to kMaxPayload + 16.
      EXPECT_EQ(std::max(10240u, c.length + 16), ring.GetMaxRecord());
    }
  }
}

TEST(FrameRingBufferEx, TwoPartPushSetsTheLength) {
  CFrameRingBufferEx ring;
  Header h{7, 0, 9};
  const std::vector<uint8_t> a = Payload(100, 1), b = Payload(50, 2);
  // The header arrives with length 0 and leaves with 100 + 50 = 150. The queue then holds 166
  // bytes, header included.
  ASSERT_TRUE(ring.Push(&h, a.data(), 100, b.data(), 50));
  EXPECT_EQ(150u, h.length);
  EXPECT_EQ(166, ring.GetQueuedBytes());
  Header bad{7, 0, 9};
  EXPECT_FALSE(ring.Push(&bad, a.data(), 0, b.data(), 0));
  // Each part alone would fit; the sum is one byte over the bound, so it is the total that counts.
  EXPECT_FALSE(ring.Push(&bad, a.data(), CFrameRingBufferEx::kMaxPayload, b.data(), 1));
  std::vector<uint8_t> out(150);
  Header back{};
  ASSERT_TRUE(ring.Pop(&back, out.data()));
  std::vector<uint8_t> joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  EXPECT_EQ(joined, out);
}

TEST(FrameRingBufferEx, PopOfAnEmptyBufferReportsNothing) {
  CFrameRingBufferEx ring;
  std::vector<uint8_t> out(64);
  Header back{};
  // The 99 proves that a failed Pop sets the length to 0 and does not leave the old value.
  uint32_t length = 99;
  EXPECT_FALSE(ring.Pop(&back, out.data(), &length));
  EXPECT_EQ(0u, length);
  EXPECT_FALSE(ring.Pop(&back, out.data()));
  EXPECT_FALSE(ring.HasStorage()) << "a pop allocates nothing";
}

TEST(FrameRingBufferEx, PushAndPopFromTwoThreads) {
  CFrameRingBufferEx ring;
  constexpr uint32_t kFrames = 2000;
  std::thread producer([&] {
    for (uint32_t i = 0; i < kFrames;) {
      Header h{i, 500 + i % 300, i};
      const std::vector<uint8_t> p = Payload(h.length, static_cast<uint8_t>(i));
      // The number advances only after a successful push, so a refused frame is tried again and
      // the consumer sees no gap. The check on the count keeps the backlog below about 100 frames.
      if (ring.GetFrameCount() < 100 && ring.Push(&h, p.data())) ++i;
    }
  });
  std::vector<uint8_t> out(CFrameRingBufferEx::kMaxPayload);
  for (uint32_t i = 0; i < kFrames;) {
    Header h{};
    uint32_t length = 0;
    if (!ring.Pop(&h, out.data(), &length)) continue;
    ASSERT_EQ(i, h.kind);
    ASSERT_EQ(Payload(h.length, static_cast<uint8_t>(i)), std::vector<uint8_t>(out.begin(), out.begin() + h.length));
    ++i;
  }
  producer.join();
  EXPECT_EQ(0, ring.GetQueuedBytes());
}

TEST(FrameRingBufferEx, ResetClearAndFrameLimit) {
  CFrameRingBufferEx ring;
  EXPECT_EQ(100u, ring.GetFrameLimit());
  Header h{1, 10, 0};
  const std::vector<uint8_t> p = Payload(10, 3);
  ASSERT_TRUE(ring.Push(&h, p.data()));
  // Reset sets the frame count to 0 and the limit to 7, but the 10 + 16 bytes of the frame stay
  // queued. Clear drops those too and sets the limit to 0.
  ring.Reset(7);
  EXPECT_EQ(7u, ring.GetFrameLimit());
  EXPECT_EQ(0u, ring.GetFrameCount());
  EXPECT_EQ(26, ring.GetQueuedBytes()) << "a reset leaves the queued bytes";
  ring.Clear();
  EXPECT_EQ(0, ring.GetQueuedBytes());
  EXPECT_EQ(0u, ring.GetFrameLimit());
  ring.Release();
  EXPECT_FALSE(ring.HasStorage());
}

TEST(FrameRingBufferExPool, OnlyObjectsItGaveOutComeBack) {
  xObjectPool<CFrameRingBufferEx> pool;
  CFrameRingBufferEx* a = pool.Get();
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(1u, pool.GetInUseCount());
  CFrameRingBufferEx stranger;
  pool.Put(&stranger);
  pool.Put(nullptr);
  EXPECT_EQ(0u, pool.GetIdleCount());
  pool.Put(a);
  EXPECT_EQ(1u, pool.GetIdleCount());
  EXPECT_EQ(a, pool.Get()) << "the idle one is handed out again";
}

}  // namespace
