#include "service/devicedownload/CDeviceDownload.h"

bool CDeviceDownload::StartWork() { return !m_bWorking.exchange(true); }

bool CDeviceDownload::StopWork() { return m_bWorking.exchange(false); }
