// unitlink: the device network. The media service listens on the device port for
// recorders; so far it accepts their connections and closes them, since no recorder
// protocol runs over it yet. Every status result is 0 for success.
#pragma once

#include <cstdint>

int UNITLINK_Initialize(int mode, int serverId, int flags, int reserved);
int UNITLINK_UnInitialize(int mode);

// Binds the device port (media port: the same in this build) on all IPv4 interfaces;
// nonzero when the port cannot be bound. A running service is stopped first.
int UNITLINK_StartMediaService(int mode, uint16_t port, uint16_t mediaPort);
// Closes the port; harmless when nothing listens.
int UNITLINK_StopMediaService(int mode);
// The port listened on, 0 when stopped.
uint16_t UNITLINK_GetMediaServicePort();
