/*
 * Reports how far a download task has come, and where to fetch the file once it is finished.
 * Handle asks three sources in turn: the file row, which alone can give 100 percent and an
 * address, then the failed state of the task row, then the progress record. GetDownloadURL builds
 * an address whose path parameter CHttpReqDownloadFile can read back.
 */
#include "service/http/CHttpReqGetDownFileTaskProgress.h"

#include <vector>

#include <json/value.h>

#include "foundation/AesCodec.h"
#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "service/core/AESKeys.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/dbaccess/db_utils_down_file.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/db_utils_down_plan.h"
#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponse.h"
#include "service/http/HttpTaskParams.h"

namespace {

// The task's file row: the one of its own file task type, else one carrying its ID negated.
bool FindFileRow(const Json::Value& task, int taskId, Json::Value& file) {
  const int taskType = task.get("TaskType", 0).asInt();
  // Task type 0 looks for file task type 3, type 1 for 4, and other types for 0. For task 57 of
  // type 1 the first search uses 4 and 57; only if that finds nothing does the second use 0 and
  // -57.
  const int fileTaskType = taskType == 0 ? 3 : taskType == 1 ? 4 : 0;
  const std::string dev = task.get("DevIDNO", "").asString();
  const std::string path = task.get("FilePath", "").asString();
  const std::string begin = task.get("FileBeginTime", "").asString();
  return db_utils::down_file::GetFileInfo(dev.c_str(), path.c_str(), begin.c_str(),
                                          fileTaskType, taskId, file) ||
         db_utils::down_file::GetFileInfo(dev.c_str(), path.c_str(), begin.c_str(), 0, -taskId,
                                          file);
}

}  // namespace

int CHttpReqGetDownFileTaskProgress::Handle(CHttpClientSession* /*session*/,
                                            CHttpRequest& request, CHttpResponse& response) {
  int32_t taskId = 0;
  if (!GetRequiredIntParam(request, response, "TaskID", taskId)) return 0;
  // Negative IDs must stop here, because FindFileRow gives a negated ID a meaning of its own.
  if (taskId <= 0) {
    response.SetJsonFailed("TaskID is error");
    return 0;
  }
  Json::Value task;
  if (!db_utils::down_file_task::GetTaskInfo(taskId, task)) {
    response.SetJsonFailed(xFormatA("No TaskID(%d) found", taskId));
    return 0;
  }
  Json::Value file;
  if (FindFileRow(task, taskId, file)) {
    if (!file.isMember("Status") || !file.isMember("DownSvrID") || !file.isMember("DownSvrPath")) {
      response.SetJsonFailed("get information failed");
      return 0;
    }
    // A file row with another status is no error: the request goes on to the task's state and its
    // progress.
    if (file["Status"].asInt() == 1) {
      std::string url;
      if (!GetDownloadURL(file["DownSvrID"].asInt(), file["DownSvrPath"].asString(), url)) {
        response.SetJsonFailed("get download url failed");
        return 0;
      }
      Json::Value data(Json::objectValue);
      data["Percent"] = 100;
      data["DownloadURL"] = url;
      response.SetJsonResult(true, "get progress success", data);
      return 1;
    }
  }
  // Asked only after the file row, so a finished file is reported as such even if the task row
  // says failed. This reply carries code 2, which lets a client tell a failed task from a failed
  // query.
  if (task.get("Status", 0).asInt() == 2) {
    GetFileLogger()->WriteLog(1, "get progress: task(%d) failed", taskId);
    response.SetJsonError("task failed", 2);
    return 0;
  }
  Json::Value progress;
  if (!db_utils::down_file_task_progress_mem::GetProgress(taskId, progress)) {
    response.SetJsonFailed("no task progress found");
    return 0;
  }
  // A missing or zero length must end here, as it is the divisor below.
  const int64_t length = progress.get("FileLength", 0).asInt64();
  if (length <= 0) {
    GetFileLogger()->WriteLog(2, "down_file_task_progress_mem.FileLength is 0, TaskID=%d", taskId);
    response.SetJsonFailed("FileLen is invalid");
    return 0;
  }
  // Multiplying before dividing keeps the integer result useful: 500 of 2000 bytes gives 50000 /
  // 2000 = 25, while dividing first would give 0.
  int64_t percent = progress.get("DownLength", 0).asInt64() * 100 / length;
  if (percent > 99) percent = 99;  // 100 only once the file row says finished
  Json::Value data(Json::objectValue);
  data["Percent"] = static_cast<int>(percent);
  response.SetJsonResult(true, "get progress success", data);
  return 1;
}

// With encryption on, a path that cannot be encrypted gets no address: the plain path would
// not be taken by "/DownloadFile.do", which decrypts every path it is given.
bool CHttpReqGetDownFileTaskProgress::GetDownloadURL(int serverId, const std::string& path,
                                                     std::string& url) {
  Json::Value row;
  // The address is that of the server named in the file row, which need not be the one answering
  // this request.
  if (!db_utils::server_info::GetServerInfo(serverId, row)) return false;
  const int port = row.get("PortClient", 0).asInt();
  const std::string ip = row.get("IPClient", "").asString();
  std::string text = path;
  if (DownSvrSettingsAccess::GetIsHttpReqDownloadFileAESEnable() != 0) {
    std::string encrypted;
    // Key, IV and the 128 must stay the same as in DecodeDownSvrPath of the download handler,
    // which undoes this step.
    if (!EncryptToBase64(std::vector<unsigned char>(path.begin(), path.end()), encrypted,
                         GetAESKey(), GetAESIV(), 128))
      return false;
    text = encrypted;
  }
  url = xFormatA("http://%s:%d/DownloadFile.do?DownSvrPath=%s", ip.c_str(), port, text.c_str());
  return true;
}
