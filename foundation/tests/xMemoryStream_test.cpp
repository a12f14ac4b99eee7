/*
 * Checks xMemoryStream, a growable byte stream in memory that offers the COM IStream calls, typed
 * helpers and loading and saving of files. Reads and writes share one position, so a test must
 * rewind or seek before reading back what it wrote. Memory is committed in whole pages, which is
 * why page count and capacity are checked apart from the length. The streams live on the stack
 * except in the reference-counting test, where Release deletes the object.
 */
#include "foundation/xMemoryStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace {

TEST(xMemoryStream, NewStreamReadSeekWrite) {
  xMemoryStream s;
  char buf[8];
  // Starts at 99 so that a call that stores no count cannot pass for one that stores 0.
  ULONG got = 99;
  EXPECT_EQ(s.Read(buf, 8, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  ULONGLONG pos = 99;
  // A seek past the end is not an error but stops at the length, which is 0 here.
  EXPECT_EQ(s.Seek(5, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(s.Write("0123456789", 10, nullptr), S_OK);
  EXPECT_EQ(s.GetCommittedPages(), 1u);
  EXPECT_EQ(s.GetSize(), 10u);
  EXPECT_EQ(s.GetPosition(), 10u);
  // 10 - 3 = 7, which leaves three bytes. The read asks for 8, gets 3 and still returns S_OK;
  // S_FALSE came when there was nothing to read.
  EXPECT_EQ(s.Seek(-3, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(s.Read(buf, 8, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "789");
  // From position 10, going back 100 stops at 0. The seek to -1 from the start goes the other way,
  // as it counts as a huge unsigned offset and stops at the length.
  EXPECT_EQ(s.Seek(-100, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(s.Seek(-1, STREAM_SEEK_SET, &pos), S_OK);  // unsigned compare: the length
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(s.Seek(0, 7, &pos), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s.Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s.Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
}

TEST(xMemoryStream, GrowsAcrossRegionsKeepingBytes) {
  xMemoryStream s;
  std::vector<unsigned char> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31);
  // Pieces of 999 bytes do not line up with pages, so writes cross page ends. The last piece is
  // 100000 - 100 * 999 = 100 bytes.
  for (size_t off = 0; off < data.size(); off += 999) {
    ULONG n = ULONG(std::min<size_t>(999, data.size() - off));
    ASSERT_EQ(s.WriteBlock(&data[off], n), n);
  }
  ASSERT_EQ(s.GetSize(), data.size());
  EXPECT_EQ(memcmp(s.GetBuffer(), data.data(), data.size()), 0);
  EXPECT_EQ(s.GetCapacity(), s.GetCommittedPages() * s.GetPageSize());
}

TEST(xMemoryStream, ShrinkAndClearGiveBackPages) {
  xMemoryStream s;
  std::string big(3 * 4096 + 5, 'z');
  s.WriteBlock(big.data(), ULONG(big.size()));
  // The page size depends on the system, so the count is only bounded from below; 4096-byte pages
  // would need 4 for these 12293 bytes.
  ASSERT_GE(s.GetCommittedPages(), 1u);
  EXPECT_EQ(s.SetSize(0), S_OK);
  EXPECT_EQ(s.GetCommittedPages(), 0u);
  EXPECT_EQ(s.GetSize(), 0u);
  EXPECT_EQ(s.GetPosition(), 0u);
  s.WriteBlock("abc", 3);
  EXPECT_EQ(s.Clear(), S_OK);
  EXPECT_EQ(s.GetSize(), 0u);
  EXPECT_EQ(s.GetBuffer(), nullptr);
}

TEST(xMemoryStream, GetByteThrowsAtEnd) {
  xMemoryStream s;
  s.WriteInt8(0x41);
  s.Rewind();
  EXPECT_EQ(s.GetByte(true), 0x41);
  EXPECT_TRUE(s.IsEOF());
  // The end of the stream is reported by throwing a plain int, so a handler for std::exception
  // would not catch it.
  try {
    s.GetByte(true);
    FAIL() << "no throw";
  } catch (int e) {
    EXPECT_EQ(e, -1);
  }
}

TEST(xMemoryStream, TypedReadsAndWrites) {
  xMemoryStream s;
  s.WriteInt8(1);
  s.WriteInt16(0x0203);
  s.WriteInt32(0x04050607);
  // 1 + 2 + 4 = 7: the values are stored without padding between them.
  EXPECT_EQ(s.GetSize(), 7u);
  s.Rewind();
  int8_t a;
  int16_t b;
  int32_t c;
  EXPECT_EQ(s.ReadInt8(&a), S_OK);
  EXPECT_EQ(s.ReadInt16(&b), S_OK);
  EXPECT_EQ(s.ReadInt32(&c), S_OK);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0x0203);
  EXPECT_EQ(c, 0x04050607);
  EXPECT_EQ(s.ReadInt8(&a), S_FALSE);
}

TEST(xMemoryStream, SetLengthAtCommittedBytesCommitsOneMorePage) {
  xMemoryStream s;
  s.WriteBlock("x", 1);
  uint32_t page = s.GetPageSize();
  ASSERT_EQ(s.GetCapacity(), page);
  // The length would fit the one committed page exactly, yet a second is committed. Code that
  // sizes to a page multiple must expect this extra page.
  ASSERT_TRUE(s.SetLength(page));
  EXPECT_EQ(s.GetSize(), page);
  EXPECT_EQ(s.GetCommittedPages(), 2u);
}

TEST(xMemoryStream, RefusesSizesOf4GiB) {
  xMemoryStream s;
  // 1ULL << 32 is the first size that does not fit 32 bits. The refusal leaves the stream empty
  // and still usable, as the write below shows.
  EXPECT_EQ(s.SetSize(1ULL << 32), STG_E_MEDIUMFULL);
  EXPECT_FALSE(s.SetLength(1ULL << 32));
  EXPECT_EQ(s.GetSize(), 0u);
  s.Seek(0, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(s.Write("a", 1, nullptr), S_OK);
}

class StreamFiles : public ::testing::Test {
 protected:
  static std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  std::string At(const char* name) const { return dir_.Path() + name; }
  TempFolder dir_;
};

TEST_F(StreamFiles, LoadAndSave) {
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i);
  FILE* f = fopen(At("f5000").c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  fclose(fopen(At("empty").c_str(), "wb"));

  xMemoryStream s;
  EXPECT_FALSE(s.LoadFromFile(W(At("missing"))));
  EXPECT_FALSE(s.LoadFromFile(W(At("empty"))));
  ASSERT_TRUE(s.LoadFromFile(W(At("f5000"))));
  EXPECT_EQ(s.GetSize(), 5000u);
  EXPECT_EQ(s.GetPosition(), 0u);
  // 5000 bytes take two pages only where a page is 4096 bytes, so other systems skip this check.
  if (s.GetPageSize() == 4096) {
    EXPECT_EQ(s.GetCommittedPages(), 2u);
  }
  EXPECT_EQ(memcmp(s.GetBuffer(), data.data(), 5000), 0);

  ASSERT_TRUE(s.SaveToFile(W(At("copy"))));
  xMemoryStream t;
  ASSERT_TRUE(t.LoadFromFile(W(At("copy"))));
  EXPECT_EQ(t.GetSize(), 5000u);
  EXPECT_FALSE(s.SaveToFile(W(At("no/such/folder/x"))));
}

TEST_F(StreamFiles, FileOf4GiBIsRefusedNotOverrun) {
  std::string path = At("sparse");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Cut to 32 bits, this size would read as 10. Such a loader would commit room for a tiny file
  // and then read far past it.
  ASSERT_EQ(ftruncate(fd, (4LL << 30) + 10), 0);  // sparse: no disk used
  close(fd);
  xMemoryStream s;
  EXPECT_FALSE(s.LoadFromFile(W(path)));
  EXPECT_EQ(s.GetSize(), 0u);
}

TEST(xMemoryStream, QueryInterfaceAndRefCount) {
  auto* s = new xMemoryStream;
  void* out = reinterpret_cast<void*>(1);
  ASSERT_EQ(s->QueryInterface(IID_IStream, &out), S_OK);
  EXPECT_EQ(out, static_cast<IStream*>(s));
  IID other = IID_IStream;
  other.Data1 = 1;
  // out still holds the stream from the first query, so the null below shows that a refused query
  // clears it.
  EXPECT_EQ(s->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  STATSTG st;
  EXPECT_EQ(s->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
  // A single Release brings the count to 0 even after the successful query, so a second one would
  // touch a deleted object.
  EXPECT_EQ(s->Release(), 0u);  // deletes
}

}  // namespace
