#include "platform/svc/EventLog.h"

#include <syslog.h>

#include <string>

#include "platform/svc/ServiceStatus.h"

void ReportEventLine(const char* source, WORD type, DWORD id, const char* s1, const char* s2,
                     const char* s3) {
  std::string text = "event " + std::to_string(id);
  for (const char* s : {s1, s2, s3}) {
    if (!s) continue;
    text += ' ';
    text += s;
  }
  const int priority = type == EVENTLOG_ERROR_TYPE     ? LOG_ERR
                       : type == EVENTLOG_WARNING_TYPE ? LOG_WARNING
                                                       : LOG_INFO;
  // syslog() with an explicit ident per line: openlog() would keep a pointer to our text.
  syslog(LOG_DAEMON | priority, "%s: %s", source ? source : "", text.c_str());
}
