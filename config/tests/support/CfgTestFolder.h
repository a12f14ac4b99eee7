// A fresh temp folder for one test, removed with everything in it.
#pragma once

#include <string>

class CfgTestFolder {
 public:
  CfgTestFolder();
  ~CfgTestFolder();
  CfgTestFolder(const CfgTestFolder&) = delete;
  CfgTestFolder& operator=(const CfgTestFolder&) = delete;
  // Ends in "/".
  const std::string& Path() const { return m_path; }
  // Writes a file under the folder (sub folders created); its full path.
  std::string Write(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;

 private:
  std::string m_path;
};
