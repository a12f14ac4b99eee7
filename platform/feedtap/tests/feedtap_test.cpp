/*
 * Walks one subscription through its whole life and checks that the last uninitialise clears the
 * session.
 */
#include <gtest/gtest.h>

#include "platform/feedtap/feedtap.h"

TEST(Feedtap, SessionAndSubscriptionsLiveBetweenInitialiseAndTheLastUninitialise) {
  ASSERT_EQ(0, FEEDTAP_Initialize(2));
  EXPECT_EQ(0, FEEDTAP_SetSession("abcd1234"));
  EXPECT_EQ("abcd1234", FEEDTAP_GetSession());
  FEEDTAP_HANDLE h = nullptr;
  ASSERT_EQ(0, FEEDTAP_OpenSubscribe(&h, 1));
  // The address is only stored; nothing is contacted.
  EXPECT_EQ(0, FEEDTAP_SetSubsServer(h, "127.0.0.1", 6605, 0));
  EXPECT_EQ(0, FEEDTAP_StartWork(h));
  EXPECT_EQ(0, FEEDTAP_StopWork(h));
  EXPECT_EQ(0, FEEDTAP_CloseSubscribe(h));
  EXPECT_NE(0, FEEDTAP_StartWork(h));  // a closed handle is refused, not touched
  EXPECT_NE(0, FEEDTAP_CloseSubscribe(h));
  EXPECT_EQ(0, FEEDTAP_UnInitialize());
  EXPECT_EQ("", FEEDTAP_GetSession());
  // The count is already 0, so one more call fails.
  EXPECT_NE(0, FEEDTAP_UnInitialize());
}
