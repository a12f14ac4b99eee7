/*
 * Cancels a download task by its ID. The task is first looked up as one of this server, then its
 * row is read to learn its type, and the type picks the manager that is asked to cancel. Each
 * failed step sends its own error reply and returns 0.
 */
#include "service/http/CHttpReqCancelDownFileTask.h"

#include <json/value.h>

#include "foundation/CFileLogger.h"
#include "foundation/xStringUtils.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponse.h"
#include "service/http/CHttpService.h"

int CHttpReqCancelDownFileTask::Handle(CHttpClientSession* session, CHttpRequest& request,
                                       CHttpResponse& response) {
  CFileLogger* log = GetFileLogger();
  int32_t taskId = 0;
  if (!request.GetIntParam(response, "TaskID", taskId, 0)) {
    log->WriteLog(2, "CHttpReqCancelDownFileTask::Handle: get TaskID from request failed");
    response.SetJsonFailed("get TaskID from request failed");
    return 0;
  }
  // This check comes before the row is read, so a task that is not this server's is refused with
  // the server's ID in the message and never reaches a manager.
  if (!db_utils::down_file_task::GetOwnTaskInfo(taskId)) {
    const std::string message =
        xFormatA("The task(%d) could not be found in the downsvr(%s)", taskId,
                 DownSvrSettingsAccess::GetServerIDNO().c_str());
    log->WriteLog(2, "CHttpReqCancelDownFileTask::Handle: %s", message.c_str());
    response.SetJsonFailed(message);
    return 0;
  }
  Json::Value row;
  if (!db_utils::down_file_task::GetTaskInfo(taskId, row)) {
    response.SetJsonFailed("get task-info failed");
    log->WriteLog(2, "CHttpReqCancelDownFileTask::Handle: db_utils::down_file_task::GetTaskInfo(%d) failed",
                  taskId);
    return 0;
  }
  // The type must be read the way CHttpReqAddDownFileTask assigns it: 1 belongs to the partial
  // manager, anything else to the download manager. A row without TaskType counts as 0.
  const int taskType = row.get("TaskType", 0).asInt();
  log->WriteLog(2, "CHttpReqCancelDownFileTask::Handle: TaskID=%d, TaskType=%d", taskId, taskType);
  CHttpService* service = session ? session->GetService() : nullptr;
  // Stays 0 when there is no session, service or manager, so these cases share the failure reply
  // with a refused cancel.
  int queued = 0;
  if (taskType == 1) {
    CPartialDownloadManager* manager = service ? service->GetPartialDownloadManager() : nullptr;
    if (manager) queued = manager->CancelTask(taskId);
  } else {
    CDownloadManager* manager = service ? service->GetDownloadManager() : nullptr;
    if (manager) queued = manager->CancelDownFileTask(taskId);
  }
  // Only a result of exactly 1 counts as accepted. The success reply then means that the cancel
  // was queued, not that the task has already stopped.
  if (queued != 1) {
    response.SetJsonFailed("cancel task failed");
    return 0;
  }
  Json::Value data(Json::objectValue);
  data["TaskID"] = taskId;
  response.SetJsonResult(true, "cancel task success", data);
  return 1;
}
