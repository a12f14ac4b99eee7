/*
 * Loads the XML file below the given folder and walks two levels down from its root, leaving at
 * the first port it finds.
 */
#include "service/host/ReadServerXmlPort.h"

#include <strings.h>

#include <pugixml.hpp>

namespace {

bool IsNamed(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && strcasecmp(node.name(), name) == 0;
}

}  // namespace

int ReadServerXmlPort(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "conf/server.xml";
  pugi::xml_document doc;
  if (!doc.load_file(path.c_str())) return 0;
  for (pugi::xml_node service : doc.document_element().children()) {
    if (!IsNamed(service, "Service")) continue;
    for (pugi::xml_node connector : service.children()) {
      if (!IsNamed(connector, "Connector")) continue;
      pugi::xml_attribute port = connector.attribute("port");
      // A port attribute ends the search even when its text is no number, which then reads as 0.
      if (port) return port.as_int(0);
    }
    return 0;  // only the first Service counts
  }
  return 0;
}
