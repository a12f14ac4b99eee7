// The download server's application object: the service framework with the server's hooks.
#pragma once

#include "service/host/CGPSService.h"

class CDownSvrApp : public CGPSService {
 public:
  CDownSvrApp() : CGPSService("NoltFetchd") {}
};

// The process-wide application object, constructed before main.
extern CDownSvrApp theApp;
