/*
 * Both start-up calls do nothing and return 0, whatever the arguments.
 */
#include "config/VolwardenCoreShim.h"

int VOLWARDEN_Initialize(int, const char*, int, int) { return 0; }
int VOLWARDEN_UnInitialize() { return 0; }
