// The wx face of the disk configuration: a list of the drive map's disks with their space,
// and buttons to add a folder or remove a disk.
#pragma once

#include <wx/panel.h>

#include <string>

#include "platform/volwarden/ui/VolDiskConfig.h"

class wxListCtrl;

class VolDiskPanel : public wxPanel {
 public:
  VolDiskPanel(wxWindow* host, const std::string& mapFile);
  // 0 when saved; otherwise the operator is told why and the result is 1.
  int Save();

 private:
  void Refill();
  void OnAdd(wxCommandEvent&);
  void OnRemove(wxCommandEvent&);

  VolDiskConfig m_config;
  wxListCtrl* m_list = nullptr;
};
