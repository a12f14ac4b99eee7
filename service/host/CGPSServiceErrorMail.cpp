// The error-mail settings of "email_error.ini".
#include "foundation/CStringSTL.h"
#include "platform/win/PrivateProfile.h"
#include "service/host/CGPSService.h"

namespace {
constexpr char kDefaultRecipients[] = "alarm@zorvane.example;operator@zorvane.example";
}  // namespace

// A missing Send key gives 0, so mail stays off until it is switched on in the file.
int CGPSService::IsErrorMailOn() {
  return static_cast<int>(GetPrivateProfileIntA("CONFIG", "Send", 0, m_szErrorMailIniPath));
}

// The buffer is used for both keys, so the recipients are copied out before the title is read over
// them.
void CGPSService::ReadErrorMailSettings(CStringSTL& recipients, CStringSTL& title) {
  char buf[MAX_PATH] = {};
  GetPrivateProfileStringA("CONFIG", "Address", kDefaultRecipients, buf, sizeof buf,
                           m_szErrorMailIniPath);
  recipients = buf;
  GetPrivateProfileStringA("CONFIG", "Title", "Zorvane Error", buf, sizeof buf,
                           m_szErrorMailIniPath);
  title = buf;
}
