/*
 * Defines the one application object that runs the download server.
 */
#include "service/CDownSvrApp.h"

CDownSvrApp theApp;
