// Install and removal of a service as a systemd unit "<name>.service". The unit folder is
// $NOLT_SYSTEMD_UNIT_DIR when set (then systemctl is left alone), else /etc/systemd/system/,
// where systemctl, when present, reloads and enables or disables the unit.
#pragma once

#include <string>
#include <vector>

std::string SystemdUnitDir();
std::string SystemdUnitPath(const std::string& name);
bool SystemdUnitExists(const std::string& name);
// The unit text: a notify service running `exe` with `args` from the exe's folder; wanted by
// multi-user.target when `automatic`. Empty when the texts cannot be written into a unit
// (control characters).
std::string MakeSystemdUnit(const std::string& name, const std::string& exe,
                            const std::vector<std::string>& args, const std::string& description,
                            bool automatic);
// 0 on success, else an errno value.
int InstallSystemdUnit(const std::string& name, const std::string& exe,
                       const std::vector<std::string>& args, const std::string& description,
                       bool automatic);
int RemoveSystemdUnit(const std::string& name);
