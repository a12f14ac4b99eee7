// The object a listening port is bound to; called on portgate's threads, one call at a
// time per connection, never after PORTGATE_StopServ has returned.
#pragma once

#include <cstdint>

#include "platform/portgate/PortgateTypes.h"

class IPortgateServer {
 public:
  // A binary message; answer it with PORTGATE_SendResponse during or after the call.
  virtual void DoCustomCommand(PortgateMessage* msg) = 0;
  // An HTTP request of a connection without a related processor. A request left with
  // nMsgType other than PORTGATE_MSG_TAKEN and no processor gets a 503 reply.
  virtual int DoHttpCommand(PortgateRequest* req, intptr_t param1, intptr_t param2) = 0;
  // Download management (PORTGATE_ManageDown): the arguments as the library got them.
  virtual void HandleManageDown(intptr_t /*param1*/, intptr_t /*param2*/) {}

 protected:
  virtual ~IPortgateServer() = default;
};
