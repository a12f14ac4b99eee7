// The reply the service sends: the builder plus whether the session has sent it already.
#pragma once

#include "service/http/CHttpResponseBase.h"

class CHttpResponse : public CHttpResponseBase {
 public:
  bool IsSent() const { return m_sent; }
  void SetSent(bool sent) { m_sent = sent; }

 private:
  bool m_sent = false;
};
