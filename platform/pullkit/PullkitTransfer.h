// One download or playback handle of pullkit: its callbacks and its call.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/pullkit/PullkitDevSvr.h"
#include "platform/pullkit/pullkit.h"
#include "platform/recwire/RecWireCall.h"
#include "platform/recwire/RecWireHandles.h"

template <typename DataFn>
struct PullkitTransfer {
  RecWireCallback<PULLKIT_MsgCB> onMsg;
  RecWireCallback<DataFn> onData;
  RecWireCall call;
  bool flowing = false;  // only the call's thread reads and writes it

  // Starts the request; `deliver` hands one reply to onData. The thread keeps the handle
  // alive, so that a callback may close it.
  template <typename Deliver>
  static int Start(const std::shared_ptr<PullkitTransfer>& self, WORD subType, std::string request,
                   Deliver deliver) {
    if (!self) return 1;
    const PullkitDevSvr svr = PullkitGetDevSvr();
    bool started = self->call.Start(
        svr.ip, svr.port, subType, std::move(request),
        [self, deliver](const RecWireMsg& msg) {
          if (!self->flowing) {
            self->flowing = true;
            self->onMsg(PULLKIT_MSG_DATA, 0);
          }
          deliver(self.get(), msg);
          return true;
        },
        [self](int code) {
          if (code == 0) {
            self->onMsg(PULLKIT_MSG_FINISHED, 0);
          } else {
            self->onMsg(PULLKIT_MSG_FAILED, code);
          }
        });
    return started ? 0 : 1;
  }
};

// Close every download or playback still open; the library's last end calls them.
void PullkitCloseAllDowns();
void PullkitCloseAllPlays();
