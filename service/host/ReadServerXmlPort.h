// The port of a Tomcat installation: "conf/server.xml" under its folder.
#pragma once

#include <string>

// The `port` of the first `Connector` that has one, in the first `Service` of the document
// element (element names compared without regard to case); 0 when the file does not load or
// has no such element or attribute.
int ReadServerXmlPort(const std::string& folder);
