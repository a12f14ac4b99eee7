// The login server of the tests: accepts logins (message type 0x40), answers the
// server-information request (0x44, 1 to 2), records status reports (0x41, 0x23 datagrams)
// and sends notifications when told so on its control input. As the platform server it is
// also the media directory: a recwire LOCATE request is answered with the gateway given at
// its start (--gateway); nothing else of the recorder protocol passes here. One thread, one
// poll loop.
//
// Output lines (stdout): "PORT <n>" once listening, then "LOGIN idno=<i> type=<t> result=<r>",
// "INFO idno=<i> session=<ok|bad>", "STATUS <devices> <files> session=<ok|bad>", "GONE"
// when a logged-in client goes, and "OK <command>" after each control line.
//
// Control lines (stdin): "config <word>", "device <kind> <idno>", "server <code>", "reset",
// "info ok|short|fail", "wlan <ip1> <ip2> <port>", "login <result>", "kick",
// "mute on|off" (read everything, answer nothing, as a hung server), "quit".
//
// As the platform server it answers the download requests of type 0x44 (sub-types 3, 5, 7,
// 9, 11, 16, 18, each with the reply sub-type one above) and prints each as
// "DOWN <sub> session=<ok|bad> <payload in hex>". "down <sub> <result|close> [hex]" queues
// a reply (result code and payload; "close" drops the connection unanswered); replies
// answer requests in order, and the last one stays and answers every later request. Without one a request
// gets result 1 and no payload.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct LoginSimOptions {
  uint16_t port = 0;   // 0: a free one
  std::string key;     // the credential a login must carry
  uint32_t config = 0;
  bool exitOnEof = false;  // end with the control input (a test's pipe), else serve on
  // The gateway of the recorder network (simrec) that the media-directory request names;
  // empty: the directory knows no gateway.
  std::string gatewayIp;
  uint16_t gatewayPort = 0;
};

class LoginSim {
 public:
  explicit LoginSim(LoginSimOptions options);
  ~LoginSim();
  LoginSim(const LoginSim&) = delete;
  LoginSim& operator=(const LoginSim&) = delete;

  bool Listen();
  uint16_t Port() const { return m_port; }
  // Runs until "quit", or the end of the control input when told so.
  void Run();

 private:
  struct Client {
    int fd = -1;
    std::vector<uint8_t> rx;
    std::string session;  // set once logged in
  };

  bool ControlLine(const std::string& line);
  bool HandleClient(Client& c);  // false: close it
  bool HandleMessage(Client& c, const uint8_t* msg, size_t len);
  bool AnswerLocate(Client& c);
  void HandleDatagram();
  void Notify(uint16_t subType, const void* payload, size_t len);
  bool Send(int fd, uint8_t type, uint16_t subType, uint8_t result, const void* payload,
            size_t len);
  bool KnownSession(const char* session) const;
  bool DownControl(std::istringstream& in);
  // False: close the connection.
  bool HandleDownRequest(Client& c, uint16_t subType, bool sessionOk, const uint8_t* payload,
                         size_t len);
  void CloseClient(Client& c);
  std::string NewSession();

  LoginSimOptions m_options;
  int m_listen = -1;
  int m_udp = -1;
  uint16_t m_port = 0;
  std::vector<Client> m_clients;
  std::string m_stdin;
  bool m_stdinOpen = true;
  std::string m_infoMode = "ok";
  std::string m_wlanIp1 = "192.168.10.1", m_wlanIp2 = "10.0.0.1";
  uint16_t m_wlanPort = 6609;
  int m_loginResult = 0;
  bool m_mute = false;
  uint32_t m_sessionCount = 0;
  struct DownReply {
    bool close = false;
    bool used = false;  // answered a request; a later reply queued takes its place
    uint8_t result = 0;
    std::vector<uint8_t> payload;
  };
  std::map<uint16_t, std::deque<DownReply>> m_downReplies;
};
