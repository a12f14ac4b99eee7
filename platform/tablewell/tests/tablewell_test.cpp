// label: db
// fixtures: mariadb
// link: testdb
#include "platform/tablewell/tablewell.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/TestDatabase.h"

namespace {

// CaptureLog is called from writer threads as well as the test's own, hence the mutex. The lines
// gather over the whole run.
std::mutex g_logMutex;
std::vector<std::string> g_logLines;

void CaptureLog(int, const char* text) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logLines.emplace_back(text);
}

std::string AllLogText() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::string all;
  for (auto& l : g_logLines) all += l + "\n";
  return all;
}

// The pool of db_ serves as the default one, which is why most tests can open their sets with a
// null handle. db_ is built before SetUp and destroyed after TearDown, so CaptureLog sees neither
// its start nor its end.
class TablewellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok()) << "no MariaDB fixture";
    TABLEWELL_SetLogFunc(CaptureLog);
  }
  void TearDown() override { TABLEWELL_SetLogFunc(nullptr); }
  testdb::TestDatabase db_{false};
};

// A port on loopback that nothing listens on.
int DeadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so bind lets the system choose a free port and getsockname tells which
  // one. Closing the socket then leaves that port without a listener.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The three rows are plain values, all NULLs, and a negative, an empty string and a zero. Rows 2
// and 3 read alike for s and b; of the getters used here, GetDateTime tells the NULL apart by its
// result.
TEST_F(TablewellTest, RowWalkReadsNullsAsZeroEmptyAndFalse) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE w (id INT PRIMARY KEY, n INT NULL, s VARCHAR(20) NULL, "
                       "b INT NULL, t DATETIME NULL)"));
  ASSERT_TRUE(db_.Exec("INSERT INTO w VALUES (1, 7, 'seven', 1, '2024-02-29 23:59:58'),"
                       "(2, NULL, NULL, NULL, NULL), (3, -3, '', 0, '2024-03-01 00:00:00')"));
  CDBRecdset rs(nullptr);
  ASSERT_TRUE(rs.Open("select * from w order by id"));
  struct Row { int n; const char* s; bool b; bool hasTime; };
  const Row want[] = {{7, "seven", true, true}, {0, "", false, false}, {-3, "", false, true}};
  int rows = 0;
  for (; !rs.IsEOF(); rs.MoveNext(1), ++rows) {
    // Ends the test before want is read past its third element, should the walk not stop.
    ASSERT_LT(rows, 3);
    const Row& w = want[rows];
    EXPECT_EQ(rs.GetLong("N"), w.n) << rows;  // column names match without case
    EXPECT_STREQ(rs.GetString("s"), w.s) << rows;
    EXPECT_EQ(rs.GetBool("b"), w.b) << rows;
    SYSTEMTIME st{};
    EXPECT_EQ(rs.GetDateTime("t", &st), w.hasTime) << rows;
    // Four bytes hold three characters and the terminator, so 'seven' must come back as 'sev', and
    // a cut string still counts as success.
    char buf[4] = "xx";
    EXPECT_TRUE(rs.GetString("s", buf, sizeof(buf)));
    EXPECT_EQ(std::string(buf), std::string(w.s).substr(0, 3));
  }
  EXPECT_EQ(rows, 3);
  EXPECT_FALSE(rs.MoveNext(1));
  EXPECT_EQ(rs.GetLong("n"), 0);  // no current row
}

// ID and id are the same name when case is ignored, so the lookup gives 1 and not 2. The hidden
// column still counts, which makes the field count 3.
TEST_F(TablewellTest, FirstColumnOfANameWins) {
  CDBRecdset rs(nullptr);
  ASSERT_TRUE(rs.Open("select 1 as ID, 2 as id, 'x' as Other"));
  EXPECT_EQ(rs.GetLong("id"), 1);
  EXPECT_EQ(rs.GetLong("missing"), 0);
  EXPECT_STREQ(rs.GetString("missing"), "");
  EXPECT_EQ(rs.GetFieldCount(), 3);
}

TEST_F(TablewellTest, DateTimeReadBackFindsItsRow) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE d (id INT PRIMARY KEY, t DATETIME)"));
  // 02:30 on that Sunday occurs twice in Central European local time, so a conversion that went
  // through local time could shift the hour. The test reads the value, formats it back into a
  // where clause and expects to hit the same row.
  ASSERT_TRUE(db_.Exec("INSERT INTO d VALUES (1, '2023-10-29 02:30:15'), (2, '2024-01-01 00:00:00')"));
  SYSTEMTIME st{};
  {
    CDBRecdset rs(nullptr);
    ASSERT_TRUE(rs.Open("select t from d where id=1"));
    ASSERT_TRUE(rs.GetDateTime("t", &st));
  }
  EXPECT_EQ(st.wYear, 2023);
  EXPECT_EQ(st.wMonth, 10);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wDayOfWeek, 0);  // a Sunday
  EXPECT_EQ(st.wHour, 2);
  EXPECT_EQ(st.wMinute, 30);
  EXPECT_EQ(st.wSecond, 15);
  char where[128];
  snprintf(where, sizeof(where), "select id from d where t='%04d-%02d-%02d %02d:%02d:%02d'",
           st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  EXPECT_EQ(db_.Scalar(where), "1");
}

// The server keeps last_insert_id() per connection, so this passes only if both Opens of one set
// run on the same connection and no other thread gets it in between. Each row carries its thread's
// number, which shows whose id was read.
TEST_F(TablewellTest, SixteenThreadsEachReadTheirOwnInsertId) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE ids (id INT AUTO_INCREMENT PRIMARY KEY, who INT)"));
  constexpr int kThreads = 16, kRounds = 25;
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        CDBRecdset rs(nullptr);
        std::string insert = "insert into ids(who) values(" + std::to_string(t) + ")";
        if (!rs.Open(insert.c_str())) {
          ++failed;
          continue;
        }
        rs.Close();
        if (!rs.Open("select last_insert_id() as ID") || rs.IsEOF()) {
          ++failed;
          continue;
        }
        std::string check =
            "select who from ids where id=" + std::to_string(rs.GetLong("ID"));
        // A second set while rs still holds its connection: 16 threads can want up to 32
        // connections at once, and those beyond the pool's maximum wait in Acquire.
        CDBRecdset other(nullptr);
        if (!other.Open(check.c_str()) || other.IsEOF() || other.GetLong("who") != t) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(db_.Number("select count(*) from ids"), kThreads * kRounds);
}

// Both result sets and the final status of the CALL must be read off the connection before it
// takes another statement; otherwise the client library reports commands out of sync and the next
// Open fails.
TEST_F(TablewellTest, CallThenSelectOnOneRecordSet) {
  ASSERT_TRUE(db_.Exec("CREATE PROCEDURE two_sets() BEGIN SELECT 5 AS five; "
                       "SELECT 6 AS six; END"));
  CDBRecdset rs(nullptr);
  ASSERT_TRUE(rs.Open("CALL two_sets()"));
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(rs.GetLong("five"), 5);
  rs.Close();
  ASSERT_TRUE(rs.Open("select 42 as x"));
  EXPECT_EQ(rs.GetLong("x"), 42);
  rs.Close();
  EXPECT_TRUE(rs.Open("CALL Proc_CheckDownFileProgressMemory_Table()"));
  // No Close comes before this Open, so Open itself has to let go of the previous result.
  EXPECT_TRUE(rs.Open("select count(*) as n from down_file_progress_mem"));
  EXPECT_EQ(rs.GetLong("n"), 0);
}

// The connection is killed while idle, so the liveness test finds it dead before anything is sent.
// The statement has not run yet and can go out on a new connection.
TEST_F(TablewellTest, KilledConnectionIsMadeAnew) {
  CDBRecdset rs(nullptr);
  ASSERT_TRUE(rs.Open("select connection_id() as id"));
  int id = rs.GetLong("id");
  rs.Close();
  ASSERT_TRUE(db_.Exec("KILL CONNECTION " + std::to_string(id)));
  // Gives the server time to end the connection, so that the break can be seen when the next Open
  // tests it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(rs.Open("select connection_id() as id"));
  EXPECT_NE(rs.GetLong("id"), id);
}

// Here the kill comes after the statement was sent, and the client cannot know how far it got.
// Open must therefore fail instead of connecting anew and running it a second time.
TEST_F(TablewellTest, StatementKilledInFlightIsNotRunAgain) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE once_t (v INT)"));
  CDBRecdset rs(nullptr);
  ASSERT_TRUE(rs.Open("select connection_id() as id"));
  int id = rs.GetLong("id");
  rs.Close();
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    db_.Exec("KILL CONNECTION " + std::to_string(id));
  });
  // The row would only be written after the sleep; the kill comes first.
  EXPECT_FALSE(rs.Open("insert into once_t select 1 from (select sleep(1)) as s"));
  killer.join();
  // A statement that survived the kill would write its row about 1000 ms after the start; the
  // count comes at about 1500 ms, late enough to see it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(db_.Number("select count(*) from once_t"), 0);
  EXPECT_TRUE(rs.Open("select 1 as one"));  // and the set works again
}

// Defaults stack up: closing the second pool uncovers the fixture's pool, and closing that one
// leaves none, so Open has to fail without a connection.
TEST_F(TablewellTest, ClosedDefaultPoolFallsBackThenFailsCleanly) {
  const auto& f = db_.facts();
  TW_HPOOL second = TABLEWELL_OpenDBPool(f.host.c_str(), db_.name().c_str(), f.user.c_str(),
                                         f.password.c_str(), f.port, 0);
  ASSERT_EQ(TABLEWELL_StartWork(second, 1, 4, 4), TW_OK);
  ASSERT_EQ(TABLEWELL_SetDefaultDBPool(second), TW_OK);
  {
    CDBRecdset rs(nullptr);
    EXPECT_TRUE(rs.Open("select 1 as one"));
  }
  EXPECT_EQ(TABLEWELL_CloseDBPool(second), TW_OK);
  {
    CDBRecdset rs(nullptr);  // the earlier default takes over
    EXPECT_TRUE(rs.Open("select 1 as one"));
  }
  EXPECT_EQ(TABLEWELL_CloseDBPool(db_.pool()), TW_OK);
  CDBRecdset rs(nullptr);
  EXPECT_FALSE(rs.Open("select 1 as one"));
  EXPECT_TRUE(rs.IsEOF());
  // Handle numbers are not given out twice, so a closed pool's handle finds nothing rather than
  // some other pool.
  CDBRecdset stale(second);
  EXPECT_FALSE(stale.Open("select 1 as one"));
  EXPECT_NE(TABLEWELL_CloseDBPool(second), TW_OK);
  EXPECT_NE(AllLogText().find("no database pool"), std::string::npos);
}

TEST_F(TablewellTest, DeadPortFailsStartWorkWithoutThePassword) {
  const auto& f = db_.facts();
  const char* secret = "Wr0ng-Secret-77";
  TW_HPOOL pool = TABLEWELL_OpenDBPool("127.0.0.1", db_.name().c_str(), f.user.c_str(), secret,
                                       DeadPort(), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_NE(TABLEWELL_StartWork(pool, 4, 128, 4), TW_OK);
  // Start gives up at the first failed connect. Five seconds leave room for one timeout of 4 s,
  // but not for four of them in a row.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(TABLEWELL_CloseDBPool(pool), TW_OK);
  // A wrong password on the live port fails too, and is not logged either.
  pool = TABLEWELL_OpenDBPool(f.host.c_str(), db_.name().c_str(), f.user.c_str(), secret, f.port,
                              0);
  EXPECT_NE(TABLEWELL_StartWork(pool, 1, 4, 4), TW_OK);
  TABLEWELL_CloseDBPool(pool);
  std::string log = AllLogText();
  // Checked before the secret, because an empty log would pass the next line without proving
  // anything.
  EXPECT_NE(log.find("cannot connect"), std::string::npos);
  EXPECT_EQ(log.find(secret), std::string::npos);
}

// The inner pair only raises and lowers the count as long as the fixture holds an Initialize of
// its own; as the outermost pair it would close every pool, and the Open below would fail.
TEST_F(TablewellTest, NestedInitialisationKeepsTheOuterPool) {
  TABLEWELL_Initialize(1);
  TABLEWELL_UnInitialize();
  CDBRecdset rs(nullptr);
  EXPECT_TRUE(rs.Open("select 1 as one"));
  TABLEWELL_SetDBType(2);
  EXPECT_EQ(TABLEWELL_GetDBType(), 2);
  // The type is shared by the whole process, so it is put back for the tests that follow.
  TABLEWELL_SetDBType(1);
}

// The auto-increment id records the order in which statements ran and v the order in which they
// were pushed, so reading v by id compares the two. A pass takes at most 500 statements, so the
// order has to hold over at least 20 passes.
TEST_F(TablewellTest, WriterKeepsTenThousandStatementsInOrder) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE seq (id INT AUTO_INCREMENT PRIMARY KEY, v INT)"));
  TW_HLOG writer = TABLEWELL_OpenLogEx(db_.pool(), 0, 0);  // the service's own arguments
  ASSERT_NE(writer, nullptr);
  constexpr int kCount = 10000, kBad = 5000;
  for (int i = 0; i < kCount; ++i) {
    // Statement 5000 fails inside a batch: those before it are committed, it is logged, and
    // RunBatch goes on with 5001.
    std::string sql = i == kBad ? "insert into no_such_table values(1)"
                                : "insert into seq(v) values(" + std::to_string(i) + ")";
    ASSERT_EQ(TABLEWELL_WriteLog(writer, sql.c_str(), 0), TW_OK) << i;
  }
  EXPECT_EQ(TABLEWELL_CloseLog(writer), TW_OK);  // drains
  EXPECT_NE(TABLEWELL_WriteLog(writer, "select 1", 0), TW_OK);  // dead handle
  CDBRecdset rs(nullptr);
  ASSERT_TRUE(rs.Open("select v from seq order by id"));
  int expected = 0, rows = 0;
  for (; !rs.IsEOF(); rs.MoveNext(1), ++rows) {
    // Nothing was stored for the failing statement, so v goes from 4999 straight to 5001.
    if (expected == kBad) ++expected;
    ASSERT_EQ(rs.GetLong("v"), expected) << rows;
    ++expected;
  }
  EXPECT_EQ(rows, kCount - 1);
  EXPECT_NE(AllLogText().find("no_such_table"), std::string::npos);
}

// Writing statements and CALLs go in multi-statement batches (the rows a procedure selects
// are dropped), selects and statements with a ';' alone; the order stays that of the queue.
TEST_F(TablewellTest, WriterKeepsOrderAcrossBatchesAndCalls) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE seq (id INT AUTO_INCREMENT PRIMARY KEY, v INT, s VARCHAR(8))"));
  ASSERT_TRUE(db_.Exec("CREATE PROCEDURE p_add(x INT) BEGIN SELECT x AS shown; SELECT 1, 2; "
                       "INSERT INTO seq(v) VALUES(x); END"));
  TW_HLOG writer = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
  ASSERT_EQ(TABLEWELL_WriteLog(writer, "do sleep(0.2)", 0), TW_OK);  // the rest queue up meanwhile
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    // The first branch that matches wins: 45 fits both i % 7 == 3 and i % 13 == 6 and becomes a
    // CALL.
    if (i % 7 == 3) {
      texts.push_back("CALL p_add(" + std::to_string(i) + ")");
    } else if (i % 13 == 6) {
      texts.push_back("select " + std::to_string(i) + " as answered");
      texts.push_back("insert into seq(v) values(" + std::to_string(i) + ")");
    } else if (i % 11 == 5) {
      // The ';' is only part of a string here, but IsBatchable looks for the character anywhere in
      // the text, so this insert goes alone.
      texts.push_back("insert into seq(v, s) values(" + std::to_string(i) + ", 'a;b')");
    } else if (i % 50 == 20) {
      texts.push_back("insert into seq(no_such_column) values(1)");  // fails, the rest go on
    } else {
      // The trailing line comment would swallow the next statement if a batch put both on the same
      // line.
      texts.push_back("insert into seq(v) values(" + std::to_string(i) + ") -- comment");
    }
  }
  for (const std::string& t : texts) ASSERT_EQ(TABLEWELL_WriteLog(writer, t.c_str(), 0), TW_OK);
  ASSERT_EQ(TABLEWELL_CloseLog(writer), TW_OK);
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    // Only 20, 70, 120 and 270 are left out. 170 takes the 'a;b' branch and 220 the CALL, so both
    // store their value although i % 50 is 20. None of these six meets i % 13 == 6, so that branch
    // needs no term here.
    if (i % 7 == 3 || i % 11 == 5 || i % 50 != 20) expected += std::to_string(i) + ",";
  }
  expected.pop_back();
  std::string stored;
  CDBRecdset rs(nullptr);
  ASSERT_TRUE(rs.Open("select v from seq order by id"));
  for (; !rs.IsEOF(); rs.MoveNext(1)) stored += std::to_string(rs.GetLong("v")) + ",";
  EXPECT_EQ(stored, expected + ",");
  // 27 values have i % 11 == 5; four of them (38, 115, 192, 269) go to the CALL branch and two
  // (71, 214) to the select branch, which leaves 21.
  EXPECT_EQ(db_.Number("select count(*) from seq where s='a;b'"), 21);
  EXPECT_NE(AllLogText().find("no_such_column"), std::string::npos);
}

// The batch runs in one transaction, so when its connection dies during sleep(3) the server rolls
// back row 1, and rows 2 and 3 were never reached. Only the statement pushed after the kill may
// leave a row.
TEST_F(TablewellTest, WriterBatchBrokenInFlightIsNotSentAgain) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE once_t (v INT)"));
  TW_HLOG writer = TABLEWELL_OpenLogEx(db_.pool(), 0, 1);
  // Keeps the worker busy while the next four are pushed, so that they are taken in one pass and
  // form one batch.
  ASSERT_EQ(TABLEWELL_WriteLog(writer, "do sleep(0.2)", 0), TW_OK);
  for (const char* sql : {"insert into once_t values(1)", "do sleep(3)", "insert into once_t values(2)",
                          "insert into once_t values(3)"})
    ASSERT_EQ(TABLEWELL_WriteLog(writer, sql, 0), TW_OK);
  // Kill the writer's connection while it sleeps inside the batch.
  long long id = 0;
  // Polls for up to 200 rounds of 20 ms, about 4 s, until the server lists the sleeping statement.
  // The second pattern keeps this query from finding itself, since its own text contains sleep(3)
  // too.
  for (int i = 0; i < 200 && id == 0; ++i) {
    id = db_.Number("select id from information_schema.processlist where info like "
                    "'%sleep(3)%' and info not like '%processlist%'");
    if (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(id, 0);
  ASSERT_TRUE(db_.Exec("KILL CONNECTION " + std::to_string(id)));
  ASSERT_EQ(TABLEWELL_WriteLog(writer, "insert into once_t values(4)", 0), TW_OK);
  ASSERT_EQ(TABLEWELL_CloseLog(writer), TW_OK);
  EXPECT_EQ(db_.Scalar("select group_concat(v order by v) from once_t"), "4")
      << "the uncommitted batch is reported, not sent again, and the writer goes on";
  EXPECT_NE(AllLogText().find("may not have run"), std::string::npos);
}

// With a maximum of one, the set gets the very connection the writer used for its batch. That
// works only because the worker releases its lease when it ends; otherwise Open would wait 30
// seconds and fail. Multi-statement mode must also be off again, or the stacked select would be
// accepted.
TEST_F(TablewellTest, WriterLeavesItsConnectionForSingleStatements) {
  const auto& f = db_.facts();
  TW_HPOOL pool = TABLEWELL_OpenDBPool(f.host.c_str(), db_.name().c_str(), f.user.c_str(),
                                       f.password.c_str(), f.port, 0);
  ASSERT_EQ(TABLEWELL_StartWork(pool, 1, 1, 4), TW_OK);  // one connection, shared in turn
  TW_HLOG writer = TABLEWELL_OpenLogEx(pool, 0, 1);
  ASSERT_EQ(TABLEWELL_WriteLog(writer, "do sleep(0.1)", 0), TW_OK);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(TABLEWELL_WriteLog(writer, "do 1", 0), TW_OK);
  ASSERT_EQ(TABLEWELL_CloseLog(writer), TW_OK);
  {
    CDBRecdset rs(pool);
    EXPECT_FALSE(rs.Open("select 1; select 2")) << "stacked statements stay refused";
    EXPECT_TRUE(rs.Open("select 1 as one"));
  }
  TABLEWELL_CloseDBPool(pool);
}

TEST_F(TablewellTest, FullQueueRefusesAndSaysSo) {
  TW_HLOG writer = TABLEWELL_OpenLog(5, 1);  // default pool
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(TABLEWELL_WriteLog(writer, "select sleep(0.5)", 0), TW_OK);
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    if (TABLEWELL_WriteLog(writer, "select 1", 0) == TW_ERR_QUEUE_FULL) ++refused;
  }
  // If the worker has taken the sleep alone, five of the 20 fit and 15 are refused; the bound
  // allows for one select being taken along with the sleep.
  EXPECT_GE(refused, 14);
  EXPECT_EQ(TABLEWELL_WriteLog(writer, "", 0), TW_ERR_PARAM);
  EXPECT_EQ(TABLEWELL_CloseLog(writer), TW_OK);
  EXPECT_NE(AllLogText().find("queue full"), std::string::npos);
  // Null means the default for a pool handle, but for a writer it is just a number that is never
  // given out.
  EXPECT_NE(TABLEWELL_WriteLog(nullptr, "select 1", 0), TW_OK);
}

TEST_F(TablewellTest, WriterOnAClosedPoolLogsAndGoesOn) {
  const auto& f = db_.facts();
  TW_HPOOL pool = TABLEWELL_OpenDBPool(f.host.c_str(), db_.name().c_str(), f.user.c_str(),
                                       f.password.c_str(), f.port, 0);
  ASSERT_EQ(TABLEWELL_StartWork(pool, 1, 2, 4), TW_OK);
  TW_HLOG writer = TABLEWELL_OpenLogEx(pool, 0, 1);
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(TABLEWELL_WriteLog(writer, "create table late (v int)", 0), TW_OK);
  TABLEWELL_CloseDBPool(pool);
  TABLEWELL_WriteLog(writer, "insert into late values (1)", 0);
  EXPECT_EQ(TABLEWELL_CloseLog(writer), TW_OK);
  // The close may come before or after the create, so the table may be empty or not exist at all.
  // The insert is pushed after the close and can get no lease either way, so a count of 1 is the
  // one result that must not appear.
  EXPECT_NE(db_.Number("select count(*) from late"), 1);
}

}  // namespace
