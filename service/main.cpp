/*
 * Passes the command line and fixed start-up values to theApp.
 */
#include "service/host/CDownSvrApp.h"

int main(int argc, char** argv) {
  return theApp.InitService(argc, argv, 7, 1, 1, 6609, 1, 6610, 1, 0, kDownSvrKeyName, 1);
}
