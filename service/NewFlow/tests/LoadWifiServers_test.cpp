// label: db
// fixtures: mariadb
// link: testdb
#include <gtest/gtest.h>

#include "db/TestDatabase.h"
#include "service/NewFlow/CFileSearchManager.h"
#include "service/NewFlow/CWifiStationRegistry.h"

namespace {

// The registry is process-wide, so the test clears it at both ends and keeps its stations from
// leaking into or out of other tests.
TEST(LoadWifiServers, GroupsTypeSevenServersBySsidAndKeepsWhatItHadOnFailure) {
  testdb::TestDatabase db(false);
  ASSERT_TRUE(db.ok());
  CWifiStationRegistry& registry = GetWifiStationRegistry();
  registry.Clear();

  CFileSearchManager::LoadWifiServers();  // no type-7 server: the failure is only logged
  EXPECT_EQ(0u, registry.GetStationCount());

  ASSERT_TRUE(db.Exec("insert into down_station(id, Name, Ssid) values (1, 'Depot', 'depot-wifi'), "
                      "(2, 'Yard', 'yard-wifi')"));
  // Area selects the station row by its id: W1 and W2 go to depot-wifi and W3 to yard-wifi. C1
  // shares Area 1 but has Type 2, so depot must still hold only two servers.
  ASSERT_TRUE(db.Exec(
      "insert into server_info(ID, IDNO, Area, Type, IPDevice, PortDevice, IPDevice2) values "
      "(21, 'W1', 1, 7, '10.0.0.1', 0, '10.0.1.1'), (22, 'W2', 1, 7, '10.0.0.2', 6610, ''), "
      "(23, 'W3', 2, 7, '10.0.0.3', 7000, ''), (24, 'C1', 1, 2, '10.0.0.9', 1, '')"));
  CFileSearchManager::LoadWifiServers();
  EXPECT_EQ(2u, registry.GetStationCount());
  const CWifiStation* depot = registry.GetStation("depot-wifi");
  ASSERT_EQ(2u, depot->m_servers.size());
  EXPECT_EQ(6613, depot->m_servers.at("W1").nDevPort);
  EXPECT_EQ("10.0.1.1", depot->m_servers.at("W1").strDevIP2);
  EXPECT_EQ(6610, depot->m_servers.at("W2").nDevPort);
  EXPECT_EQ(23, registry.GetServerID("W3"));
  EXPECT_EQ(0, registry.GetServerID("C1")) << "not a Wi-Fi download server";

  // With no servers left the query finds nothing, which counts as a failed load, so the two
  // stations and the ID 21 of W1 stay.
  ASSERT_TRUE(db.Exec("delete from server_info"));
  CFileSearchManager::LoadWifiServers();
  EXPECT_EQ(2u, registry.GetStationCount()) << "a failed load removes nothing";
  EXPECT_EQ(21, registry.GetServerID("W1"));
  registry.Clear();
}

}  // namespace
