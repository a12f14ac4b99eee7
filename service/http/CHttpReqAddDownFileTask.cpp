/*
 * Turns an HTTP request into a download task for a stored recording. Handle fills one RecFileInfo
 * record step by step: device and path, then date and times through ReadFileTimes, then channel,
 * length and the optional numbers. The record goes to one of two managers of the session's
 * service, picked by TaskType. The order matters, since the range bounds of a partial task may be
 * counted from the date already stored in the record. A step that fails leaves its error in the
 * reply and ends the request before a task is entered.
 */
#include "service/http/CHttpReqAddDownFileTask.h"

#include <cstring>

#include <json/value.h>

#include "platform/netwire/RecFileInfo.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/core/DownSvrUtils.h"
#include "service/http/CHttpClientSession.h"
#include "service/http/CHttpRequest.h"
#include "service/http/CHttpResponse.h"
#include "service/http/CHttpService.h"
#include "service/http/HttpParamParsers.h"
#include "service/http/HttpTaskParams.h"

namespace {

// Room of the record's text fields, their NUL aside.
constexpr size_t kMaxDevIDNO = sizeof(RecFileInfo::szDevIDNO) - 1;
constexpr size_t kMaxFilePath = sizeof(RecFileInfo::szFile) - 1;

// The length alone picks the format: 19 characters as in "2024-01-05 10:20:30", 14 as in
// "20240105102030". Other lengths fail without a parse, and st is then left as the caller set it.
bool ReadDateTime(const std::string& text, SYSTEMTIME& st) {
  if (text.size() == 19) return ParseDateTimeDashed(text, st);
  if (text.size() == 14) return ParseDateTimeCompact(text, st);
  return false;
}

// The date and the begin and end seconds: from FileDate and the two second counts, or from
// the begin and end date-times. False with the reply set.
bool ReadFileTimes(const CHttpRequest& request, CHttpResponse& response, RecFileInfo& file) {
  std::string date;
  // FileDate decides which form is read. Once it is there, the two second counts are required, and
  // there is no falling back to the begin and end date-times.
  if (request.GetStringParam(response, "FileDate", date)) {
    WORD year = 0, month = 0, day = 0;
    // Again the length picks the parser: 10 characters for "2024-01-05", 8 for "20240105".
    const bool ok = date.size() == 10  ? ParseDateDashed(date, year, month, day)
                    : date.size() == 8 ? ParseDateCompact(date, year, month, day)
                                       : false;
    if (!ok) {
      response.SetJsonFailed("parse file date failed");
      return false;
    }
    int32_t begin = 0, end = 0;
    if (!GetRequiredIntParam(request, response, "FileBeginTimeSeconds", begin) ||
        !GetRequiredIntParam(request, response, "FileEndTimeSeconds", end))
      return false;
    // The record is written only after the date and both counts have been read, so a failure above
    // leaves its time fields untouched.
    file.Year = year;
    file.Month = month;
    file.Day = day;
    file.BeginSecond = begin;
    file.EndSecond = end;
    return true;
  }
  std::string text;
  SYSTEMTIME begin{}, end{};
  if (!request.GetStringParam(response, "FileBeginTime", text) || !ReadDateTime(text, begin)) {
    response.SetJsonFailed("parse begin time  failed");
    return false;
  }
  if (!request.GetDateParam(response, "FileEndTime", end)) {
    response.SetJsonFailed("parse end time  failed");
    return false;
  }
  file.Year = begin.wYear;
  file.Month = begin.wMonth;
  file.Day = begin.wDay;
  file.BeginSecond = begin.wHour * 3600 + begin.wMinute * 60 + begin.wSecond;
  // The end is counted from midnight of the begin date, not of its own date, so a recording that
  // runs past midnight ends above 86400. From 23:50:00 to 00:10:00 the next day, BeginSecond is
  // 85800 and EndSecond is 85800 + 1200 = 87000.
  file.EndSecond = file.BeginSecond + DownSvrUtils::DiffSeconds(end, begin);
  return true;
}

// A bound of the range: seconds after midnight of the file's date, or a date-time. False
// also for a date that is no calendar date.
bool ReadRangeTime(const CHttpRequest& request, CHttpResponse& response, const RecFileInfo& file,
                   const char* secondsName, const char* textName, SYSTEMTIME& st) {
  int32_t seconds = 0;
  // The seconds form wins when both are sent; the date-time is read only if the seconds cannot be.
  // With seconds the date comes from the record, so ReadFileTimes must have filled it first: 3600
  // means 01:00:00 on the file's date.
  if (request.GetIntParam(response, secondsName, seconds, 0)) {
    st = DownSvrUtils::MakeSystemTime(static_cast<int>(file.Year), static_cast<int>(file.Month),
                                      static_cast<int>(file.Day), seconds);
    // A zero year is how MakeSystemTime's result shows that the record's date does not exist.
    return st.wYear != 0;
  }
  return request.GetDateParam(response, textName, st);
}

// For parameters that may be left out: the result of GetIntParam is ignored on purpose, and value
// starts as def, so a missing one is no error.
int32_t OptionalInt(const CHttpRequest& request, CHttpResponse& response, const char* name,
                    int32_t def) {
  int32_t value = def;
  request.GetIntParam(response, name, value, def);
  return value;
}

}  // namespace

// Returns 1 only when a manager has given a task ID, and 0 with an error reply otherwise.
int CHttpReqAddDownFileTask::Handle(CHttpClientSession* session, CHttpRequest& request,
                                    CHttpResponse& response) {
  RecFileInfo file;
  // Clears the record before the setters run, so that fields not filled below are zero.
  memset(&file, 0, sizeof(file));
  int32_t userId = 0;
  std::string devIdno, path;
  if (!GetRequiredIntParam(request, response, "UserID", userId) ||
      !GetBoundedStringParam(request, response, "DevIDNO", kMaxDevIDNO, devIdno) ||
      !request.GetStringParam(response, "FilePath", path))
    return 0;
  // The length is checked after the conversion, because the converted bytes are what the record
  // has to hold and their number can differ from that of the text sent.
  path = DownSvrUtils::ToAnsiString(path.c_str());
  if (path.size() > kMaxFilePath) {
    SetInvalidParam(response, "FilePath");
    return 0;
  }
  file.SetDevIDNO(devIdno);
  file.SetFilePath(path);
  if (!ReadFileTimes(request, response, file)) return 0;
  int32_t channel = 0, length = 0;
  if (!GetRequiredIntParam(request, response, "Channel", channel) ||
      !GetRequiredIntParam(request, response, "FileLength", length))
    return 0;
  std::string remark;
  request.GetStringParam(response, "Remark", remark);
  file.Channel = static_cast<uint32_t>(channel);
  file.FileLength = length;
  file.FileOffset = static_cast<uint32_t>(OptionalInt(request, response, "FileOffset", 0));
  file.ChannelMask = static_cast<uint32_t>(OptionalInt(request, response, "ChannelMask", 0));
  // The default of -1 is stored as 0xFFFFFFFF, which keeps "no type given" apart from a type of 0.
  file.FileType = static_cast<uint32_t>(OptionalInt(request, response, "FileType", -1));
  file.AlarmInfo = static_cast<uint32_t>(OptionalInt(request, response, "AlarmInfo", 0));
  file.Location = static_cast<uint32_t>(OptionalInt(request, response, "Location", 4));
  file.SrvID = static_cast<uint32_t>(OptionalInt(request, response, "SrvID", 0));
  const int32_t taskType = OptionalInt(request, response, "TaskType", 0);
  file.IsRecording = static_cast<uint8_t>(OptionalInt(request, response, "IsRecording", 0));

  // Without a session or a service no manager is found, taskId stays 0, and the request ends in
  // the common failure reply below.
  CHttpService* service = session ? session->GetService() : nullptr;
  int taskId = 0;
  // Only 1 asks for a time range; every other value, including a missing TaskType, enters a
  // whole-file task.
  if (taskType == 1) {
    SYSTEMTIME begin{}, end{};
    if (!ReadRangeTime(request, response, file, "PartialDownBeginTimeSeconds",
                       "PartialDownBeginTime", begin)) {
      response.SetJsonFailed("parse PartialDownBeginTime  failed");
      return 0;
    }
    if (!ReadRangeTime(request, response, file, "PartialDownEndTimeSeconds",
                       "PartialDownEndTime", end)) {
      response.SetJsonFailed("parse PartialDownEndTime failed");
      return 0;
    }
    CPartialDownloadManager* manager = service ? service->GetPartialDownloadManager() : nullptr;
    if (manager) taskId = manager->AddTaskToDB(userId, remark.c_str(), file, begin, end);
  } else {
    CDownloadManager* manager = service ? service->GetDownloadManager() : nullptr;
    if (manager) taskId = manager->AddDownFileTask(userId, remark.c_str(), file);
  }
  // An ID of 0 stands for failure, whether the manager refused the task or there was no manager to
  // ask.
  if (taskId == 0) {
    response.SetJsonFailed("add download file task failed");
    return 0;
  }
  Json::Value data(Json::objectValue);
  data["TaskID"] = taskId;
  response.SetJsonResult(true, "add task success", data);
  return 1;
}
