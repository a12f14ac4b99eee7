/*
 * Keeps one device's files of one day and decides which is downloaded next. LoadFromDB brings back
 * keys and states, AddFiles supplies the records that go with them, and GetNextItem then hands
 * items out one at a time to download jobs. Changes are only marked on the items; Flush later
 * turns the marks into SQL for the asynchronous log. The list and the CRC map hold the same
 * pointers, so an item has to enter and leave both under m_lock.
 */
#include "service/NewFlow/CDayFileQueue.h"

#include <json/json.h>

#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/xCrc.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/dbaccess/db_utils_down_file.h"

namespace {

// A limit of 0 means no limit. With a limit of 3, an item with 2 failures is still tried and one
// with 3 is not.
bool BelowMaxFailed(CFileQueueItem* item) {
  const int maxFailed = DownSvrSettingsAccess::GetMaxFailed();
  return maxFailed == 0 || item->GetFailCount() < maxFailed;
}

// The key covers the record's raw bytes, so a change in any field gives another key. Changing the
// layout of QueueFileInfo changes the keys too, and rows already stored would no longer meet their
// files.
uint32_t RecordCRC(const QueueFileInfo& record) { return xCrc32(&record, sizeof(record)); }

}  // namespace

CDayFileQueue::CDayFileQueue(int32_t dayKey, const std::string& devIdno,
                             const std::string& vehiName)
    : m_strDevIDNO(devIdno), m_strVehiName(vehiName), m_nDayKey(dayKey) {}

CDayFileQueue::~CDayFileQueue() { Clear(); }

size_t CDayFileQueue::GetCount() {
  xAutoLock lock(&m_lock);
  return m_items.size();
}

// The query runs before m_lock is taken, and the lock is then held per row. Restored items have no
// record yet, so GetNextItem and FindItem pass over them until AddFiles supplies it.
void CDayFileQueue::LoadFromDB(int32_t dayKey) {
  Json::Value rows;
  if (!db_utils::down_file_queue::GetByDate(dayKey, m_strDevIDNO.c_str(), rows)) return;
  if (!rows.isArray()) return;
  for (const Json::Value& row : rows) {
    if (!row.isObject() || !row.isMember("nCRC") || !row.isMember("nStatus")) continue;
    // Stored signed or unsigned, the key is the low 32 bits.
    const uint32_t crc = static_cast<uint32_t>(row["nCRC"].asInt64());
    const int32_t stored = row["nStatus"].asInt();
    auto* item = new CFileQueueItem(dayKey, m_strDevIDNO, m_strVehiName);
    item->SetCRC(crc);
    // No job exists for a restored row, so one stored as downloading comes back as failed and can
    // be picked again within the failure limit.
    item->SetStatus(stored == kQueueDownloading ? kQueueFailed : stored);
    item->SetNeedQueueFileInfo(1);
    xAutoLock lock(&m_lock);
    // Rows holding -1 and 4294967295 both give the CRC 4294967295, and so the same map key -1.
    if (m_byCRC.count(static_cast<int32_t>(crc)) != 0) {
      delete item;  // the table holds the key once; never two items of one key
      continue;
    }
    m_items.push_back(item);
    m_byCRC[static_cast<int32_t>(crc)] = item;
  }
}

void CDayFileQueue::AddFiles(int32_t dayKey, const std::vector<QueueFileInfo>& records,
                             HOUNDKIT_HANDLE dog) {
  xAutoLock lock(&m_lock);
  HOUNDKIT_SetThrdDogStep(dog, 500053451);
  for (const QueueFileInfo& record : records) {
    if (record.Recording != 0) continue;
    const uint32_t crc = RecordCRC(record);
    auto it = m_byCRC.find(static_cast<int32_t>(crc));
    if (it == m_byCRC.end()) {
      HOUNDKIT_SetThrdDogStep(dog, 500053452);
      auto* item = new CFileQueueItem(dayKey, m_strDevIDNO, m_strVehiName);
      item->SetStatus(kQueueWaiting);
      item->SetCRC(crc);
      item->SetNeedQueueFileInfo(0);
      item->SetQueueFileInfo(record);
      // A new item has no row yet; the mark makes the next Flush write one.
      item->SetQueueChanged(1);
      m_items.push_back(item);
      m_byCRC[static_cast<int32_t>(crc)] = item;
    } else if (it->second->NeedQueueFileInfo()) {
      // The row of this item already exists, so no change is marked. With the record in place
      // GetNextItem may pick the item.
      it->second->SetQueueFileInfo(record);
      it->second->SetNeedQueueFileInfo(0);
    } else if (memcmp(it->second->GetQueueFileInfo(), &record, sizeof(record)) != 0) {
      // Two different files with one key: the table holds the key once, so the later file
      // cannot be queued; say so instead of dropping it unseen.
      GetFileLogger()->WriteLog(2, "CDayFileQueue::AddFiles [%s] CRC %u of %s is taken by %s",
                                m_strDevIDNO.c_str(), crc, record.GetFilePath().c_str(),
                                it->second->GetQueueFileInfo()->GetFilePath().c_str());
    }
  }
  HOUNDKIT_SetThrdDogStep(dog, 500053453);
}

// Records are matched by the same hash as in AddFiles, so they must be identical byte for byte;
// unknown ones are ignored. This lets an item that reached the failure limit be picked again.
void CDayFileQueue::ResetFailures(const std::vector<QueueFileInfo>& records,
                                  HOUNDKIT_HANDLE dog) {
  xAutoLock lock(&m_lock);
  HOUNDKIT_SetThrdDogStep(dog, 500055555);
  for (const QueueFileInfo& record : records) {
    auto it = m_byCRC.find(static_cast<int32_t>(RecordCRC(record)));
    HOUNDKIT_SetThrdDogStep(dog, 500055556);
    if (it != m_byCRC.end()) it->second->ResetFailCount();
  }
  HOUNDKIT_SetThrdDogStep(dog, 500055557);
}

// The item is put in the downloading state under the lock, but it counts as taken only once a job
// is attached. The CDownloadJob constructor does that, so the job has to be made before the next
// call, or the same item is returned again.
CFileQueueItem* CDayFileQueue::GetNextItem(HOUNDKIT_HANDLE dog) {
  xAutoLock lock(&m_lock);
  HOUNDKIT_SetThrdDogStep(dog, 60021);
  for (auto it = m_items.begin(); it != m_items.end();) {
    CFileQueueItem* item = *it;
    HOUNDKIT_SetThrdDogStep(dog, 60022);
    if (!xSafeMemoryCheck::IsSafeMemory(item)) {
      // Forget the dead pointer in the map as well, so no one reaches it by CRC.
      for (auto m = m_byCRC.begin(); m != m_byCRC.end(); ++m) {
        if (m->second == item) {
          m_byCRC.erase(m);
          break;
        }
      }
      // The pointer is only dropped, not deleted, because its object is already gone.
      it = m_items.erase(it);
      continue;
    }
    // Advancing here lets the cases below leave the loop body freely; the erase above has already
    // moved the iterator.
    ++it;
    HOUNDKIT_SetThrdDogStep(dog, 60023);
    if (item->NeedQueueFileInfo() || item->IsJobAttached()) continue;
    switch (item->GetStatus()) {
      case kQueueDownloading:
        HOUNDKIT_SetThrdDogStep(dog, 60024);
        // Downloading without a job: the item is given out again, unless its failures have reached
        // the limit.
        if (BelowMaxFailed(item)) return item;
        item->SetDownFailed();
        break;
      case kQueueWaiting:
        HOUNDKIT_SetThrdDogStep(dog, 60025);
        item->SetStatus(kQueueDownloading);
        return item;
      case kQueueFailed:
        HOUNDKIT_SetThrdDogStep(dog, 60026);
        // At the limit the item stays in the list as failed and is passed over until
        // ResetFailures.
        if (BelowMaxFailed(item)) {
          item->SetStatus(kQueueDownloading);
          return item;
        }
        break;
      default:
        break;
    }
  }
  HOUNDKIT_SetThrdDogStep(dog, 60027);
  return nullptr;
}

// The first match in list order wins. The pointer outlives the lock, so it is valid only until
// Clear deletes the items.
CFileQueueItem* CDayFileQueue::FindItem(int32_t taskType, int32_t taskId) {
  xAutoLock lock(&m_lock);
  for (CFileQueueItem* item : m_items) {
    if (item->NeedQueueFileInfo()) continue;  // no record, nothing to match
    const QueueFileInfo* record = item->GetQueueFileInfo();
    if (record->TaskType == taskType && record->TaskID == taskId) return item;
  }
  return nullptr;
}

int CDayFileQueue::SetItemStatus(int32_t taskType, int32_t taskId, int32_t state) {
  // Without this test, id 0 would change the first item of that type whose TaskID is 0.
  if (taskId == 0) return 0;
  xAutoLock lock(&m_lock);
  // FindItem takes m_lock again on the same thread, so the lock has to allow nested entry.
  CFileQueueItem* item = FindItem(taskType, taskId);
  if (item == nullptr) return 0;
  item->SetStatus(state);
  return 1;
}

void CDayFileQueue::Flush(TW_HLOG log, HOUNDKIT_HANDLE dog) {
  xAutoLock lock(&m_lock);
  HOUNDKIT_SetThrdDogStep(dog, 50006321);
  std::string sql;
  for (CFileQueueItem* item : m_items) {
    HOUNDKIT_SetThrdDogStep(dog, 50006322);
    // Held from the test of a mark until it is cleared, so a change made under the item's lock
    // cannot slip in between and lose its mark.
    xAutoLock itemLock(&item->GetLock());
    // A mark is cleared only once the writer has taken the statement: a refused one (full
    // queue, no writer) is tried again at the next flush.
    if (item->IsQueueChanged()) {
      HOUNDKIT_SetThrdDogStep(dog, 500063231);
      item->GetUpdateQueueSQL(sql);
      // Going on to the next item also puts off this item's file row, so that row does not
      // overtake the queue row.
      if (TABLEWELL_WriteLog(log, sql.c_str(), 0) != TW_OK) continue;
      item->SetQueueChanged(0);
      HOUNDKIT_SetThrdDogStep(dog, 500063232);
    }
    if (item->IsDownFileChanged() && !item->NeedQueueFileInfo()) {
      HOUNDKIT_SetThrdDogStep(dog, 500063241);
      item->GetUpdateDownFileSQL(sql, dog);
      HOUNDKIT_SetThrdDogStep(dog, 500063242);
      if (TABLEWELL_WriteLog(log, sql.c_str(), 0) != TW_OK) continue;
      item->SetDownFileChanged(0);
      HOUNDKIT_SetThrdDogStep(dog, 500063243);
    }
  }
  HOUNDKIT_SetThrdDogStep(dog, 50006326);
}

// Shared walk behind both snapshot calls. The result is 1 when at least one entry was added, not a
// count: with one waiting item, one downloading with a job and one downloading without, one entry
// is appended and the last item is failed. Entries are appended to what out already holds.
template <typename Info, typename Fill>
int CDayFileQueue::Snapshot(std::vector<Info>& out, const std::string& vehiName, Fill fill) {
  xAutoLock lock(&m_lock);
  // Items created from now on get this name as well.
  m_strVehiName = vehiName;
  int added = 0;
  for (CFileQueueItem* item : m_items) {
    if (item == nullptr || !xSafeMemoryCheck::IsSafeMemory(item)) continue;
    if (item->GetStatus() != kQueueDownloading) continue;
    if (!item->IsJobAttached()) {
      item->SetDownFailed();
      continue;
    }
    Info info;
    // The structure is cleared bytewise, so Info must stay a plain data type without strings or
    // other class members.
    memset(&info, 0, sizeof(info));
    if (fill(item, info)) {
      out.push_back(info);
      added = 1;
    }
  }
  return added;
}

int CDayFileQueue::GetDownRecInfos(const std::string& devIP, std::vector<DownRecInfo>& out,
                                   const std::string& vehiName) {
  return Snapshot(out, vehiName, [&](CFileQueueItem* item, DownRecInfo& rec) {
    return item->GetDownRecInfo(devIP, rec, vehiName);
  });
}

int CDayFileQueue::GetProgressInfos(const std::string& devIP, std::vector<DownProgressInfo>& out,
                                    const std::string& vehiName) {
  return Snapshot(out, vehiName, [&](CFileQueueItem* item, DownProgressInfo& info) {
    return item->GetProgressInfo(devIP, info, vehiName);
  });
}

// Deleting through the list alone is enough, as the map holds the same pointers. Jobs may still
// point at these items; HasJobAttached tells a caller so beforehand.
void CDayFileQueue::Clear() {
  xAutoLock lock(&m_lock);
  for (CFileQueueItem* item : m_items) delete item;
  m_items.clear();
  m_byCRC.clear();
}

bool CDayFileQueue::HasJobAttached() {
  xAutoLock lock(&m_lock);
  for (CFileQueueItem* item : m_items)
    if (xSafeMemoryCheck::IsSafeMemory(item) && item->IsJobAttached()) return true;
  return false;
}
