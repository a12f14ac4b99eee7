/*
 * Checks the header, address and peer helpers against bytes and strings written out by hand, so
 * that a change of layout or ordering shows up as a mismatch. No test needs a peer or shares state
 * with another; tables of cases cover the text rules, and buffers filled beforehand show which
 * bytes a helper writes.
 */
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/netwire/NetDcHeader.h"
#include "platform/netwire/NetMsgHeader.h"
#include "platform/netwire/NetPeerUtils.h"

namespace {

TEST(NetMsgHeader, HeaderFunctionsReadTheRawBytes) {
  // Type 0x44 sits at byte 5, subtype 14 at bytes 6 and 7, and length 48 at bytes 8 to 11, the
  // last two low byte first.
  BYTE raw[48] = {'#', 8, 0, 0, 0, 0x44, 14, 0, 48, 0, 0, 0};
  const NetMsgHeader* h = reinterpret_cast<const NetMsgHeader*>(raw);
  EXPECT_TRUE(IsMsgHeader(raw));
  EXPECT_TRUE(CheckReplyHeader(h, 0x44, 14));
  EXPECT_FALSE(CheckReplyHeader(h, 0x44, 13));
  EXPECT_TRUE(CheckHeaderLength(h, 48));
  EXPECT_FALSE(CheckHeaderLength(h, 49));
  // The header pointer views this same array, so one changed version byte must make both checks
  // fail.
  raw[1] = 9;
  EXPECT_FALSE(IsMsgHeader(raw));
  EXPECT_FALSE(CheckReplyHeader(h, 0x44, 14));
}

TEST(NetMsgHeader, InitWithoutSessionLeavesTheRest) {
  NetMsgHeader h;
  // The fill pattern exposes untouched bytes: with a null session byte 12 becomes 0, an empty
  // text, while byte 13 keeps 0x5A.
  memset(&h, 0x5A, sizeof(h));
  InitRequestHeader(&h, 3, 5, 100, nullptr, 7);
  const BYTE* b = reinterpret_cast<const BYTE*>(&h);
  EXPECT_EQ(std::vector<BYTE>({'#', 8, 7, 0, 0, 3, 5, 0, 100, 0, 0, 0, 0, 0x5A}),
            std::vector<BYTE>(b, b + 14));
}

TEST(NetSockUtils, IsIPv4Text) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {{"127.0.0.1", true}, {"0.0.0.0", true},     {"255.255.255.255", true},
               {"256.1.1.1", false}, {"1.2.3", false},      {"1.2.3.4.5", false},
               {"1..3.4", false},    {"a.b.c.d", false},    {"", false},
               {"1.2.3.4.", false},  {"1.2.3.-4", false},   {"0001.2.3.4", false}};
  for (const auto& c : cases) EXPECT_EQ(c.ok, IsIPv4Text(c.text)) << c.text;
  EXPECT_FALSE(IsIPv4Text(nullptr));
}

TEST(NetSockUtils, AddressComparisons) {
  sockaddr_in a{}, b{};
  a.sin_family = b.sin_family = AF_INET;
  inet_pton(AF_INET, "10.0.0.5", &a.sin_addr);
  b.sin_addr = a.sin_addr;
  // Only the ports differ, so the host comparison holds while the full one fails.
  a.sin_port = htons(80);
  b.sin_port = htons(81);
  EXPECT_TRUE(SockAddrSameHost(&a, &b));
  EXPECT_FALSE(SockAddrEqual(&a, &b));
  EXPECT_TRUE(SockAddrMatches(&a, "10.0.0.5", 80));
  EXPECT_FALSE(SockAddrMatches(&a, "10.0.0.5", 81));
  EXPECT_FALSE(SockAddrMatches(&a, "10.0.0.6", 80));
  in_addr addr;
  EXPECT_EQ(0, ResolveHostIPv4("127.0.0.1", &addr));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), addr.s_addr);
  EXPECT_EQ(1, ResolveHostIPv4("0.0.0.0", &addr));
}

TEST(NetPeerUtils, ServerIdnoAndPeerVersion) {
  struct {
    int type;
    const char* idno;
  } cases[] = {{2, "G1"}, {3, "M1"}, {4, "U1"}, {5, "S1"}, {7, "D1"}, {20, "A1"}, {33, "I1"}, {8, "1"}};
  // Index 0 yields number 1 and index 2 yields 3. Type 8 has no letter, which leaves the bare
  // number.
  for (const auto& c : cases) EXPECT_EQ(c.idno, MakeServerIDNO(c.type, 0));
  EXPECT_EQ("D3", MakeServerIDNO(7, 2));
  // The answer depends on both arguments: the same text passes for 1 and 3 but not for 4.
  EXPECT_TRUE(CheckPeerVersion(1, "V3.0.1.2 120109"));
  EXPECT_TRUE(CheckPeerVersion(3, "V3.0.1.2 120109"));
  EXPECT_FALSE(CheckPeerVersion(1, "v6.10.0.1 121219"));
  EXPECT_TRUE(CheckPeerVersion(2, "v6.10.0.1 121219"));
  EXPECT_FALSE(CheckPeerVersion(2, "V3.0.1.2 1201090"));
  EXPECT_FALSE(CheckPeerVersion(4, "V3.0.1.2 120109"));
}

TEST(NetPeerUtils, AddressListOrder) {
  BYTE record[SVR_RECORD_MIN_SIZE] = {};
  auto put = [&](size_t off, const char* text) { strcpy(reinterpret_cast<char*>(record) + off, text); };
  put(SVR_RECORD_ADDR_OFFSET, "pub.example");
  put(SVR_RECORD_LAN_OFFSET, "10.0.0.1");
  put(SVR_RECORD_WAN_OFFSET, "1.2.3.4");
  // The old entry must vanish, as the list is rebuilt and not appended to.
  std::vector<std::string> list{"old"};
  BuildAddressList(&list, record, nullptr);
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "1.2.3.4", "pub.example"}), list);
  // A preferred address found in the record moves to the front and isn't listed twice.
  BuildAddressList(&list, record, "pub.example");
  EXPECT_EQ((std::vector<std::string>{"pub.example", "10.0.0.1", "1.2.3.4"}), list);
  put(SVR_RECORD_WAN_OFFSET, "10.0.0.1");
  put(SVR_RECORD_ADDR_OFFSET, "10.0.0.1");
  BuildAddressList(&list, record, "9.9.9.9");
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1"}), list);
  SOCKET s;
  EXPECT_EQ(1, ConnectToAnyAddress(&s, {}, 1, nullptr));
}

TEST(NetDcHeader, RequestFormAndLength) {
  BYTE h[NET_DC_HEADER_LEN];
  InitDcRequestHeader(h, 10, 0x01020304, 7);
  EXPECT_EQ(0, memcmp(h, "@@@dc", 5));
  EXPECT_TRUE(IsDcHeader(h));
  EXPECT_EQ(0x50, h[5]);
  // The 10 passed in comes back as 30, so the length read from the header includes 20 more bytes.
  EXPECT_EQ(30u, GetDcMsgLength(h));
  EXPECT_EQ(std::vector<BYTE>({4, 3, 2, 1, 7, 0, 0, 0}), std::vector<BYTE>(h + 12, h + 20));
  EXPECT_EQ(0x7F, MakeDcTypeByte(0xFF));
  // In this form without the dc letters, the 2 at byte 3 lands in the upper half of the length and
  // the 0x10 at byte 8 in the lower half.
  BYTE old[12] = {'@', '@', '@', 0x02, 0x00, 0x05, 0, 0, 0x10, 0x00, 0xAA, 0xBB};
  EXPECT_EQ(0x00020010u, GetDcMsgLength(old));
}

}  // namespace
