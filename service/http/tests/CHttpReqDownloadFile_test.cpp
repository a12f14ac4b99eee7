// label: db
// fixtures: mariadb
// link: testdb
#include "service/http/CHttpReqDownloadFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <random>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "foundation/AesCodec.h"
#include "service/core/AESKeys.h"
#include "service/core/DownSvrUtils.h"
#include "service/core/StorageRoots.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"
#include "service/http/tests/support/HttpTestBed.h"

// Downloads over real sockets from a service on a local port, with rows in the database and files
// in a temporary storage root. A path is served when a finished down_file row names it and it is a
// regular file under the root, so the tests write the file, add its row and then fetch. One
// fixture holds this ground work; two more build on it, one with a 64 MiB random file and the curl
// program, the other with a file of that size which clients ask for and leave unread. Limits and
// switches are changed through the bed's settings while the service runs.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Tries the predicate every 20 ms until it holds or the time is up. The predicate runs before the
// clock is read, so it is tried at least once, and one that is slow itself, such as a whole HTTP
// exchange, can take the wait past ms.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class DownloadFile : public DbStatementTest {
 protected:
  // Makes the folder, the root list, the file and its row first and the bed last, so the service
  // finds all of them in place from its first request.
  void SetUp() override {
    DbStatementTest::SetUp();
    // mkdtemp writes the name it chose over the six X's, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/httpdlXXXXXX";
    dir_ = mkdtemp(tmpl);
    root_ = dir_ + "/disk/gStorage/";
    fs::create_directories(root_ + "RECORD_FILE");
    DownSvrUtils::SetStorageRoots({root_});
    // The blank and the apostrophe put the SQL text, the request target and the
    // Content-Disposition header to the test along with the download.
    file_ = root_ + "RECORD_FILE/it's a.264";
    std::ofstream out(file_, std::ios::binary);
    // 7 and 251 share no factor, so the pattern repeats only after 251 bytes: a body shifted by 1
    // or by 100 bytes differs from the expected one.
    for (int i = 0; i < 10000; ++i) content_.push_back(static_cast<char>(i * 7 % 251));
    out << content_;
    out.close();
    AddRow("10001", file_, 31, 1);
    bed_ = std::make_unique<HttpTestBed>();
  }
  // The bed goes first, while the folder, the roots and the database it works with still exist.
  void TearDown() override {
    bed_.reset();
    DownSvrUtils::SetStorageRoots({});
    fs::remove_all(dir_);
    DbStatementTest::TearDown();
  }
  // The counter is static, so RecFile goes on as r1, r2, r3 across the tests of one process and no
  // two rows share it. Status 1 is a finished file. A failed ASSERT_TRUE leaves only this method;
  // the calling test runs on.
  void AddRow(const char* dev, const std::string& path, int taskId, int status) {
    static int n = 0;
    ASSERT_TRUE(db_.Exec("insert into down_file(DevIDNO, RecFile, FileBegTime, TaskType, "
                         "nTaskID, Status, DownSvrPath) values('" +
                         std::string(dev) + "', 'r" + std::to_string(++n) +
                         "', '2024-05-01 10:00:00', 3, " + std::to_string(taskId) + ", " +
                         std::to_string(status) + ", '" + DownSvrUtils::EscapeSqlString(path) +
                         "')"));
  }
  // Uses the service's own key and IV, so the service can turn the text back into the path. The
  // check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
  static std::string Encrypted(const std::string& path) {
    std::string text;
    EXPECT_TRUE(EncryptToBase64(std::vector<unsigned char>(path.begin(), path.end()), text,
                                GetAESKey(), GetAESIV(), 128));
    return text;
  }
  // The URL as the progress query hands it out: Base64 put in as it is.
  static std::string Url(const std::string& path, const std::string& more = "") {
    return "/DownloadFile.do?DownSvrPath=" + Encrypted(path) + more;
  }
  // The client is local, so each call has a connection of its own. Tests about kept connections
  // hold an HttpTestClient themselves.
  HttpReply Fetch(const std::string& target, const std::string& headers = "") {
    HttpTestClient c(bed_->port);
    EXPECT_TRUE(c.Get(target, headers));
    return c.Read();
  }
  // A storage file of n bytes of the letter, with its finished row.
  std::string AddFile(const std::string& name, size_t n, char letter, int taskId) {
    const std::string path = root_ + "RECORD_FILE/" + name;
    std::ofstream(path, std::ios::binary) << std::string(n, letter);
    AddRow("10001", path, taskId, 1);
    return path;
  }

  // dir_ has no slash at its end and root_ has one. Files put directly into dir_ are outside the
  // storage root, which the refusal tests rely on.
  std::string dir_, root_, file_, content_;
  std::unique_ptr<HttpTestBed> bed_;
};

// A reply that ends the connection says "close"; any other keeps it for the next request.
TEST_F(DownloadFile, WholeFileKeepsTheConnectionUnlessAskedToClose) {
  for (bool askClose : {false, true}) {
    HttpTestClient c(bed_->port);
    ASSERT_TRUE(c.Get(Url(file_), askClose ? "Connection: close\r\n" : ""));
    HttpReply r = c.Read();
    // That a connection stays open can only be shown by waiting in vain: 300 ms without a close
    // count as kept, while a close that is due gets up to 3 seconds.
    const bool closed = c.WaitClosed(askClose ? 3000 : 300);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ("HTTP/1.1 200 OK", r.statusLine);
    EXPECT_EQ("10000", r.headers["Content-Length"]);
    EXPECT_EQ(content_, r.body);
    EXPECT_EQ(askClose ? "close" : "keep-alive", r.headers["Connection"]);
    EXPECT_EQ("bytes", r.headers["Accept-Ranges"]);
    EXPECT_EQ("application/octet-stream", r.headers["Content-Type"]);
    EXPECT_EQ("attachment;filename=it's a.264", r.headers["Content-Disposition"]);
    EXPECT_EQ("NoltFetchd", r.headers["Server"]);
    EXPECT_EQ("*", r.headers["Access-Control-Allow-Origin"]);
    // Looks for the name itself, since operator[] would give an empty text for a missing header as
    // well as for an empty one.
    EXPECT_EQ(0u, r.headers.count("Content-Range"));
    EXPECT_EQ(askClose, closed);
  }
}

// from and length cut the expected body out of content_. Both ends of a range count, so
// "bytes=100-199" is 100 bytes. An offset alone moves the start but stays a 200. A Range header
// without numbers still makes it a 206 and leaves the offset in force: with offset 500 the reply
// holds 10000 - 500 = 9500 bytes, "500-9999".
TEST_F(DownloadFile, OffsetsAndRanges) {
  struct Case {
    const char* more;
    const char* range;
    int status;
    uint32_t from, length;
    const char* contentRange;
  } cases[] = {
      {"&FileOffset=4000", "", 200, 4000, 6000, nullptr},
      {"&FileOffset=x", "", 200, 0, 10000, nullptr},
      {"", "bytes=100-199", 206, 100, 100, "bytes 100-199/10000"},
      {"", "bytes=9000-", 206, 9000, 1000, "bytes 9000-9999/10000"},
      {"", "bytes=9000-20000", 206, 9000, 1000, "bytes 9000-9999/10000"},  // held at the end
      {"", "bytes", 206, 0, 10000, "bytes 0-9999/10000"},
      {"&FileOffset=500", "bytes", 206, 500, 9500, "bytes 500-9999/10000"},
      {"", "bytes=-100", 206, 9900, 100, "bytes 9900-9999/10000"},  // the last 100 bytes
      {"", "bytes=-20000", 206, 0, 10000, "bytes 0-9999/10000"},
      {"", "bytes=9999-", 206, 9999, 1, "bytes 9999-9999/10000"},
      {"", "bytes=10000-", 416, 0, 0, "bytes */10000"},  // nothing of the file in it
      {"", "bytes=20000-20100", 416, 0, 0, "bytes */10000"},
      {"", "bytes=-0", 416, 0, 0, "bytes */10000"},
      {"&FileOffset=20000", "", 200, 0, 0, nullptr},
  };
  for (const Case& k : cases) {
    // An empty range sends no Range header at all, which is a different case from a header with no
    // usable numbers.
    const std::string header = *k.range ? std::string("Range: ") + k.range + "\r\n" : "";
    HttpTestClient c(bed_->port);
    ASSERT_TRUE(c.Get(Url(file_, k.more), header));
    HttpReply r = c.Read();
    ASSERT_TRUE(r.ok) << k.more << k.range;
    EXPECT_EQ(k.status, r.status) << k.more << k.range;
    EXPECT_EQ(std::to_string(k.length), r.headers["Content-Length"]) << k.more << k.range;
    // Length 0 makes the expected body empty, so a 416 and an offset past the end must not carry
    // any text of their own.
    EXPECT_EQ(content_.substr(k.from, k.length), r.body) << k.more << k.range;
    if (k.contentRange) {
      EXPECT_EQ(k.contentRange, r.headers["Content-Range"]) << k.range;
    }
    // The connection carries the next request whole after every one of these replies.
    ASSERT_TRUE(c.Get(Url(file_, "&FileOffset=9990")));
    HttpReply next = c.Read();
    EXPECT_EQ(content_.substr(9990), next.body) << k.more << k.range;
  }
}

// An undecodable path, an unknown one, one outside the root, an unfinished file and another
// server's device all get the same 404 text. Only a finished row of this server whose file is
// missing inside the root is told "file not exists".
TEST_F(DownloadFile, RefusalsLookAlikeWhereTheyMustNotTellWhy) {
  const std::string outside = dir_ + "/outside.264";
  std::ofstream(outside) << "secret";
  AddRow("10001", outside, 32, 1);
  const std::string gone = root_ + "RECORD_FILE/gone.264";
  AddRow("10001", gone, 33, 1);
  const std::string unfinished = root_ + "RECORD_FILE/unfinished.264";
  std::ofstream(unfinished) << "x";
  // The file is on disk, but status 5 is not the finished state, so the row must not be served.
  AddRow("10001", unfinished, 34, 5);
  const std::string foreign = root_ + "RECORD_FILE/foreign.264";
  std::ofstream(foreign) << "x";
  AddRow("10003", foreign, 35, 1);  // another server's device
  std::string split = Encrypted(file_);
  // Inserts four characters, backslash, r, backslash, n, and not a real line break. The service
  // has to take them out before the Base64 text decodes to the path again.
  split.insert(8, "\\r\\n");
  struct Case {
    std::string target;
    int status;
    const char* body;
  } cases[] = {
      {"/DownloadFile.do?DownSvrPath=notbase64!", 404, "no record found"},
      {"/DownloadFile.do?DownSvrPath=" + Encrypted(file_).substr(4), 404, "no record found"},
      {Url(root_ + "RECORD_FILE/unknown.264"), 404, "no record found"},
      {Url(outside), 404, "no record found"},
      {Url(unfinished), 404, "no record found"},
      {Url(foreign), 404, "no record found"},
      {Url(file_, "&TaskID=99"), 404, "no record found"},
      {Url(file_, "&DevIDNO=10005"), 404, "no record found"},
      {Url(gone), 404, "file not exists"},
      {"/DownloadFile.do?DownSvrPath=%20%20", 200, nullptr},
      {"/DownloadFile.do?DownSvrPath=" + split, 200, nullptr},  // joined again: served
      {Url(file_, "&TaskID=31&DevIDNO=10001"), 200, nullptr},
  };
  for (const Case& k : cases) {
    HttpReply r = Fetch(k.target);
    ASSERT_TRUE(r.ok) << k.target;
    EXPECT_EQ(k.status, r.status) << k.target;
    // Cases without a body text are the ones served; for them the status is enough.
    if (k.body) {
      EXPECT_EQ(k.body, r.body) << k.target;
    }
  }
  EXPECT_NE(std::string::npos,
            Fetch("/DownloadFile.do").body.find("Can't find DownSvrPath in parameters"));
}

// Files the storage folders hold that must still not be served, and paths around them.
TEST_F(DownloadFile, OnlyRegularFilesInsideTheRootsAreOpened) {
  const std::string outside = dir_ + "/outside.264";
  std::ofstream(outside) << "secret";
  const std::string linkOut = root_ + "RECORD_FILE/out-link.264";
  // The link's own name lies inside the root, so a check of the name alone would let the outside
  // file through.
  ASSERT_EQ(0, symlink(outside.c_str(), linkOut.c_str()));
  const std::string linkIn = root_ + "RECORD_FILE/in-link.264";
  // This target could be fetched under its own name. Refusing the link all the same shows that
  // links are refused wherever they lead.
  ASSERT_EQ(0, symlink(file_.c_str(), linkIn.c_str()));
  const std::string fifo = root_ + "RECORD_FILE/fifo.264";
  // A plain open of a FIFO for reading waits for a writer, and none comes here, so the request
  // would hang instead of being refused.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string folder = root_ + "RECORD_FILE";
  // Three steps up from RECORD_FILE pass gStorage and disk and end in dir_, so this text begins
  // with the root and still names outside.264.
  const std::string dotted = root_ + "RECORD_FILE/../../../outside.264";
  // Must answer like the outside file that exists; otherwise the reply would tell which files
  // there are beyond the root.
  const std::string goneOutside = dir_ + "/gone-outside.264";
  const std::string goneInside = root_ + "RECORD_FILE/gone.264";
  int task = 50;
  // Each path gets a finished row, so the database lookup has no reason to refuse it and the check
  // of the path and file has to.
  for (const std::string& p : {linkOut, linkIn, fifo, folder, dotted, goneOutside, goneInside}) {
    AddRow("10001", p, ++task, 1);
  }
  struct Case {
    std::string path;
    const char* body;
  } cases[] = {
      {linkOut, "no record found"},     {linkIn, "no record found"},
      {fifo, "no record found"},        {folder, "no record found"},
      {dotted, "no record found"},      {goneOutside, "no record found"},
      {goneInside, "file not exists"},
  };
  for (const Case& k : cases) {
    HttpReply r = Fetch(Url(k.path));
    ASSERT_TRUE(r.ok) << k.path;
    EXPECT_EQ(404, r.status) << k.path;
    EXPECT_EQ(k.body, r.body) << k.path;
  }
}

// Several requests on one connection: one at a time, in order, each reply whole.
TEST_F(DownloadFile, PipelinedRequestsAreAnsweredInOrder) {
  HttpTestClient c(bed_->port);
  for (int round = 0; round < 20; ++round) {
    // Both requests leave in one piece before any reply is read, so the second can be waiting
    // while the body of the first is still being sent.
    ASSERT_TRUE(c.Send(HttpGetText(Url(file_)) + HttpGetText("/Unknown.do")));
    HttpReply first = c.Read();
    HttpReply second = c.Read();
    ASSERT_TRUE(first.ok && second.ok) << round;
    EXPECT_EQ(200, first.status) << round;
    EXPECT_EQ(content_, first.body) << round;
    EXPECT_EQ(404, second.status) << round;
    EXPECT_EQ("No found request handler", second.body) << round;
  }
}

TEST_F(DownloadFile, PipelinedDownloadsKeepTheirBodiesApart) {
  // 1 MiB of a single letter per file: one byte from the other download anywhere in a body breaks
  // the comparison.
  const size_t n = 1 << 20;
  const std::string a = AddFile("A.264", n, 'A', 41);
  const std::string b = AddFile("B.264", n, 'B', 42);
  HttpTestClient c(bed_->port);
  // Two large bodies, an error reply and a short range queued together. A reply one byte too long
  // or too short would spoil the reading of those behind it. "bytes=-3" asks for the last three
  // bytes, hence "AAA".
  ASSERT_TRUE(c.Send(HttpGetText(Url(a)) + HttpGetText(Url(b)) + HttpGetText("/x.do") +
                     HttpGetText(Url(a), "Range: bytes=-3\r\n")));
  HttpReply ra = c.Read(10000);
  HttpReply rb = c.Read(10000);
  HttpReply rx = c.Read();
  HttpReply rt = c.Read();
  ASSERT_TRUE(ra.ok && rb.ok && rx.ok && rt.ok);
  // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of text.
  EXPECT_TRUE(ra.body == std::string(n, 'A'));
  EXPECT_TRUE(rb.body == std::string(n, 'B'));
  EXPECT_EQ(404, rx.status);
  EXPECT_EQ("AAA", rt.body);
}

TEST_F(DownloadFile, HeadCarriesTheHeadersOnly) {
  HttpTestClient c(bed_->port);
  // The GET follows the HEAD at once. If the HEAD reply carried a body, its bytes would be read as
  // the start of the next reply and the checks on that one would fail.
  ASSERT_TRUE(c.Send("HEAD " + Url(file_) + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                     HttpGetText(Url(file_, "&FileOffset=9990"))));
  // The true makes the client stop after the headers; it would otherwise wait for the 10000 bytes
  // that Content-Length announces.
  HttpReply head = c.Read(3000, true);
  ASSERT_TRUE(head.ok);
  EXPECT_EQ(200, head.status);
  EXPECT_EQ("10000", head.headers["Content-Length"]);
  HttpReply next = c.Read();
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(200, next.status);
  EXPECT_EQ(content_.substr(9990), next.body);
}

// curl as the client, on a 64 MiB file: what clients do with kept-alive connections,
// ranges and HEAD.
class CurlDownloads : public DownloadFile {
 protected:
  void SetUp() override {
    DownloadFile::SetUp();
    big_ = root_ + "RECORD_FILE/big-random.264";
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    bigContent_.resize(64 << 20);
    // The size is a multiple of 4, so the last copy ends exactly at the end of the string.
    for (size_t i = 0; i < bigContent_.size(); i += 4) {
      const uint32_t v = rng();
      memcpy(&bigContent_[i], &v, 4);
    }
    std::ofstream(big_, std::ios::binary) << bigContent_;
    AddRow("10001", big_, 60, 1);
    // Has to come after the base SetUp, since the port is known only once the bed exists.
    url_ = "http://127.0.0.1:" + std::to_string(bed_->port) + Url(big_);
  }
  // curl with the arguments (no shell); what it writes to standard output.
  std::string Curl(std::vector<std::string> args) {
    const std::string out = dir_ + "/curl.out";
    // The time limit ends a transfer that hangs, which waitpid below would otherwise sit out.
    // Options given after a "--next" start afresh, so this limit does not reach them.
    args.insert(args.begin(), {"curl", "-s", "--max-time", "30"});
    // Holds pointers into the strings of args, so args must not change between here and the spawn.
    // The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 of the child is the output file, so the text asked for with "-w" ends up there.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // Looks curl up in PATH and returns an error number directly. The text returned on failure
    // matches no expected output, so the calling test fails.
    const int rc = posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "spawn failed";
    int status = 0;
    // Waits until curl has ended, so its output files are complete when they are read. Its exit
    // status is not passed on; callers judge by the output and the files.
    waitpid(pid, &status, 0);
    return ReadAll(out);
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string big_, bigContent_, url_;
};

// The 0 in the second line of output shows that curl found the first transfer's connection still
// open and used it again. 67108864 is the 64 MiB of the file.
TEST_F(CurlDownloads, TwoWholeFilesOnOneKeptAliveConnection) {
  const std::string a = dir_ + "/a", b = dir_ + "/b";
  // Per transfer: new connections made, bytes received.
  EXPECT_EQ("1 67108864\n0 67108864\n",
            Curl({"-o", a, url_, "-o", b, url_, "-w", "%{num_connects} %{size_download}\n"}));
  EXPECT_TRUE(ReadAll(a) == bigContent_);
  EXPECT_TRUE(ReadAll(b) == bigContent_);
}

// curl puts "bytes=" in front of the "-r" text, so the three forms sent are a closed range, an
// open one and a count from the end.
TEST_F(CurlDownloads, RangesAsClientsMeanThem) {
  struct Case {
    const char* range;
    size_t from, length;
  } cases[] = {{"0-99", 0, 100}, {"1000-", 1000, (64u << 20) - 1000}, {"-100", (64u << 20) - 100, 100}};
  const std::string part = dir_ + "/part";
  for (const Case& k : cases) {
    EXPECT_EQ("206", Curl({"-r", k.range, "-o", part, url_, "-w", "%{http_code}"})) << k.range;
    EXPECT_TRUE(ReadAll(part) == bigContent_.substr(k.from, k.length)) << k.range;
  }
  const std::string head = dir_ + "/head";
  // 67109864 is 1000 past the file's size of 67108864, so no byte of the range exists. The file's
  // size must still be told in Content-Range.
  EXPECT_EQ("416", Curl({"-r", "67109864-", "-D", head, "-o", part, url_, "-w", "%{http_code}"}));
  EXPECT_NE(std::string::npos, ReadAll(head).find("Content-Range: bytes */67108864\r\n"));
}

// "-I" makes the first request a HEAD. "--next" ends its options, which is why "-w" is given
// twice, but keeps the connection. The first line reads as status 200, no body bytes, one new
// connection; the second as the whole file over that same connection.
TEST_F(CurlDownloads, HeadCarriesHeadersOnlyAndTheConnectionGoesOn) {
  const std::string head = dir_ + "/head", body = dir_ + "/body";
  const std::string w = "%{http_code} %{size_download} %{num_connects}\n";
  EXPECT_EQ("200 0 1\n200 67108864 0\n",
            Curl({"-I", "-o", head, url_, "-w", w, "--next", "-o", body, url_, "-w", w}));
  EXPECT_NE(std::string::npos, ReadAll(head).find("Content-Length: 67108864\r\n"));
  EXPECT_TRUE(ReadAll(body) == bigContent_);
}

// With the switch at 0 the parameter is the path itself instead of encrypted text. Turning each
// slash into a backslash shows that both are taken as separators before the lookup.
TEST_F(DownloadFile, PlainPathsWhenTheCodecIsOff) {
  bed_->Settings().m_nIsHttpReqDownloadFileAESEnable = 0;
  std::string backslashed = file_;
  for (char& c : backslashed) {
    if (c == '/') c = '\\';
  }
  std::string url;
  // Only the blank is escaped, because it would end the target within the request line.
  // Backslashes and the apostrophe go out as they are.
  for (char c : backslashed) url += c == ' ' ? std::string("%20") : std::string(1, c);
  HttpReply r = Fetch("/DownloadFile.do?DownSvrPath=" + url);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(content_, r.body);
  // An apostrophe stays an apostrophe on disk: the SQL escape is for the statement only.
  EXPECT_EQ(404, Fetch("/DownloadFile.do?DownSvrPath=" + dir_ + "/x'%20or%20'1'='1").status);
}

// A download held open by a client that does not read keeps its handler registered.
class DownloadLimits : public DownloadFile {
 protected:
  void SetUp() override {
    DownloadFile::SetUp();
    big_ = root_ + "RECORD_FILE/big.264";
    int fd = open(big_.c_str(), O_CREAT | O_WRONLY, 0600);
    // Gives the file its 64 MiB without writing them; they read as zeros. The size has to be far
    // beyond what the socket buffers take, or the download would finish although nobody reads it.
    ASSERT_EQ(0, ftruncate(fd, 64 << 20));
    close(fd);
    AddRow("10001", big_, 40, 1);
  }
  // Sends the request and reads nothing, so the buffers fill up and the sender cannot finish. The
  // caller has to keep the client alive for as long as the download should stay open. The address
  // is the loopback address the client comes from, which lets one machine act as several clients.
  std::unique_ptr<HttpTestClient> StartStalledDownload(const char* from) {
    auto c = std::make_unique<HttpTestClient>(bed_->port, from);
    EXPECT_TRUE(c->Get(Url(big_)));
    return c;
  }
  HttpReply From(const char* addr, const std::string& target) {
    HttpTestClient c(bed_->port, addr);
    EXPECT_TRUE(c.Get(target));
    return c.Read();
  }
  // A download from the address is served again within the time.
  testing::AssertionResult WaitServed(const char* from, int ms) {
    HttpReply r;
    // The last reply is kept outside the predicate so that a failure can show what the service
    // answered.
    if (WaitFor([&] { return (r = From(from, Url(file_))).status == 200; }, ms)) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << r.statusLine << " " << r.body;
  }
  std::string big_;
};

TEST_F(DownloadLimits, PerAddressLimitRefusesOnlyDownloadsFromThatAddress) {
  bed_->Settings().m_nMaxHttpReqDownFilePerIPAddr = 1;
  auto stalled = StartStalledDownload("127.0.0.5");
  HttpReply refused;
  // The stalled request has only been sent and may not be counted yet. A probe that gets in before
  // it is simply served, and the next one tries again.
  ASSERT_TRUE(WaitFor([&] {
    refused = From("127.0.0.5", Url(file_));
    return refused.status == 503;
  }));
  EXPECT_EQ("Maximum number(1) of http-request-per-ip-address(method=3) has been reached, please "
            "try again later.",
            refused.body);
  // Same address, but no download, so the limit must not touch it.
  HttpReply other = From("127.0.0.5", "/GetDownFileTaskProgress.do?TaskID=1");
  EXPECT_EQ(200, other.status) << other.statusLine << " " << other.body;
  HttpReply elsewhere = From("127.0.0.6", Url(file_));
  EXPECT_EQ(200, elsewhere.status) << elsewhere.statusLine << " " << elsewhere.body;
  stalled.reset();  // the sender sees its session closed and gives its handler back
  EXPECT_TRUE(WaitServed("127.0.0.5", 6000));
}

TEST_F(DownloadLimits, OverallLimitRefusesEveryNewConnection) {
  bed_->Settings().m_nMaxHttpReqDownFile = 1;
  auto stalled = StartStalledDownload("127.0.0.7");
  HttpReply refused;
  // The refused request is no download and comes from an address that has none open: this limit,
  // unlike the one per address, counts for whatever is asked.
  ASSERT_TRUE(WaitFor([&] {
    refused = From("127.0.0.8", "/GetDownFileTaskProgress.do?TaskID=1");
    return refused.status == 503;
  }));
  EXPECT_EQ("Maximum number(1) of http-request(method=3) has been reached, please try again "
            "later.",
            refused.body);
  EXPECT_EQ(503, From("127.0.0.7", Url(file_)).status);
}

// A download being sent holds no thread of the HTTP pool (32 threads): stalled readers of
// many more files than that leave every other request answered.
TEST_F(DownloadLimits, StalledDownloadsHoldNoPoolThread) {
  // Zero means no limit here; otherwise the 40 downloads from one address below would be refused.
  bed_->Settings().m_nMaxHttpReqDownFilePerIPAddr = 0;
  bed_->Settings().m_nMaxHttpReqDownFile = 0;
  std::vector<std::unique_ptr<HttpTestClient>> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(StartStalledDownload("127.0.0.12"));
    // Having the headers proves that this download has begun, so all 40 are under way when the
    // last request comes.
    HttpReply header = stalled.back()->Read(5000, true);
    ASSERT_TRUE(header.ok) << i;
    ASSERT_EQ(200, header.status) << i;
  }
  HttpReply r = From("127.0.0.13", Url(file_));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(content_, r.body);
}

// A reader that takes nothing for the idle time ends its connection, and its download
// stops counting against the limits.
TEST_F(DownloadLimits, AReaderThatStopsTakingTheFileIsDropped) {
  bed_->Settings().m_nMaxHttpReqDownFilePerIPAddr = 1;
  // One second is well within the 8 seconds waited below. The stalled client stays connected all
  // the time, so only the service itself can free the place.
  bed_->Settings().m_nHttpClientSessionIdleTimeoutSeconds = 1;
  auto stalled = StartStalledDownload("127.0.0.14");
  EXPECT_TRUE(WaitServed("127.0.0.14", 8000));
}

TEST_F(DownloadLimits, StoppingTheServiceEndsAStalledDownload) {
  auto stalled = StartStalledDownload("127.0.0.9");
  // Shows that the service answers requests and has at least one session open before it is
  // stopped.
  ASSERT_TRUE(WaitFor([&] {
    return From("127.0.0.9", "/x.do").status == 404 && bed_->service.GetSessionCount() >= 1;
  }));
  // The session count does not tell whose session it is or how far it has come, so the pause gives
  // the download time to fill the buffers and stall.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(1, bed_->service.Stop());
  // The client never reads, so a Stop that waited for the file to be sent would not end by itself;
  // two seconds is the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

}  // namespace
