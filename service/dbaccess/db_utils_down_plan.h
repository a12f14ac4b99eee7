// Statements of plans (down_plan), platform tasks (down_task), servers (server_info with
// down_station), device states (dev_status_mem) and users (user_info).
#pragma once

#include <json/json.h>

#include <map>
#include <string>

#include "platform/tablewell/tablewell.h"

namespace db_utils {

namespace down_plan {

bool GetPlanInfo(int planId, Json::Value& row);
bool GetActivePlans(Json::Value& rows);
bool GetExpiredFiles(Json::Value& rows);
// Deletes the file of the row (only a regular file under a storage folder of this server)
// and hands on the removal of its rows; true when the file is gone.
bool DeleteExpiredFile(TW_HLOG w, const Json::Value& row);
bool DeleteExpiredFiles(TW_HLOG w);

}  // namespace down_plan

namespace down_task {

bool GetTaskInfo(int taskId, Json::Value& row);
bool GetOnlineTasks(int status, Json::Value& rows);
bool SetStatusByIds(TW_HLOG w, const char* ids, int status);

}  // namespace down_task

namespace server_info {

bool GetServerInfo(int serverId, Json::Value& row);
bool GetWifiServers(Json::Value& rows);

}  // namespace server_info

namespace dev_status_mem {

bool GetOnlineStates(std::map<std::string, int>& states);

}  // namespace dev_status_mem

namespace user_info {

bool Exists(int userId);

}  // namespace user_info

}  // namespace db_utils
