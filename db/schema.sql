-- Tables and procedures that NoltFetchd reads, writes or calls (MariaDB / MySQL).
-- Text is utf8 with utf8_unicode_ci; the statements apply that collation to literals.
-- Lengths of files are BIGINT. Local paths are compared byte for byte (utf8_bin),
-- because the storage file system is case-sensitive.

SET NAMES utf8 COLLATE utf8_unicode_ci;

-- Download file tasks created through the HTTP interface.
CREATE TABLE IF NOT EXISTS down_file_task (
  ID INT NOT NULL AUTO_INCREMENT,
  UserID INT NOT NULL DEFAULT 0,
  DevIDNO VARCHAR(64) NOT NULL DEFAULT '',
  Channel INT NOT NULL DEFAULT 0,
  ChannelMask BIGINT NOT NULL DEFAULT 0,
  IsRecording INT NOT NULL DEFAULT 0,
  FilePath VARCHAR(255) NOT NULL DEFAULT '',
  FileLength BIGINT NOT NULL DEFAULT 0,
  FileOffset BIGINT NOT NULL DEFAULT 0,
  FileType INT NOT NULL DEFAULT 0,
  FileBeginTime DATETIME NULL,
  FileEndTime DATETIME NULL,
  AlarmInfo BIGINT NOT NULL DEFAULT 0,
  Location BIGINT NOT NULL DEFAULT 0,
  SrvID BIGINT NOT NULL DEFAULT 0,
  Status INT NOT NULL DEFAULT 0,
  CreateTime DATETIME NULL,
  UpdateTime DATETIME NULL,
  TaskType INT NOT NULL DEFAULT 0,
  Remark VARCHAR(255) NULL,
  PartialDownBeginTime DATETIME NULL,
  PartialDownEndTime DATETIME NULL,
  PRIMARY KEY (ID),
  KEY idx_dft_file (DevIDNO, FilePath, TaskType),
  KEY idx_dft_type_status (TaskType, Status),
  KEY idx_dft_update (UpdateTime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- One row per file that a plan, a platform task or a file task has to download.
CREATE TABLE IF NOT EXISTS down_file (
  ID BIGINT NOT NULL AUTO_INCREMENT,
  DevIDNO VARCHAR(64) NOT NULL DEFAULT '',
  RecFile VARCHAR(255) NOT NULL DEFAULT '',
  Channel INT NOT NULL DEFAULT 0,
  FileLength BIGINT NOT NULL DEFAULT 0,
  FileType INT NOT NULL DEFAULT 0,
  FileAttr INT NOT NULL DEFAULT 0,
  FileBegTime DATETIME NOT NULL DEFAULT '1970-01-01 00:00:00',
  FileEndTime DATETIME NULL,
  TaskBegTime DATETIME NULL,
  TaskEndTime DATETIME NULL,
  DownSvrID INT NOT NULL DEFAULT 0,
  DownSvrPath VARCHAR(512) CHARACTER SET utf8 COLLATE utf8_bin NOT NULL DEFAULT '',
  Status INT NOT NULL DEFAULT 0,
  Error INT NOT NULL DEFAULT 0,
  AlarmType BIGINT NOT NULL DEFAULT 0,
  nTaskID INT NOT NULL DEFAULT 0,
  TaskType INT NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  UNIQUE KEY uk_df_file (DevIDNO, RecFile, FileBegTime, TaskType, nTaskID),
  KEY idx_df_path (DownSvrPath(255)),
  KEY idx_df_task (nTaskID, TaskType),
  KEY idx_df_status (Status)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Files found by device searches, one row per file of a device's day.
CREATE TABLE IF NOT EXISTS down_file_queue (
  ID BIGINT NOT NULL AUTO_INCREMENT,
  nDatetime INT NOT NULL DEFAULT 0,
  TaskType INT NOT NULL DEFAULT 0,
  nTaskID INT NOT NULL DEFAULT 0,
  DevIDNO VARCHAR(64) NOT NULL DEFAULT '',
  Channel INT NOT NULL DEFAULT 0,
  RecFile VARCHAR(255) NOT NULL DEFAULT '',
  FileTimeBegin DATETIME NULL,
  FileTimeEnd DATETIME NULL,
  nStatus INT NOT NULL DEFAULT 0,
  nCRC BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  UNIQUE KEY uk_dfq_item (DevIDNO, nDatetime, nCRC),
  KEY idx_dfq_task (TaskType, nTaskID),
  KEY idx_dfq_crc (nCRC),
  KEY idx_dfq_day (nDatetime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Daily download plans of devices.
CREATE TABLE IF NOT EXISTS down_plan (
  ID INT NOT NULL AUTO_INCREMENT,
  DevIDNO VARCHAR(64) NOT NULL DEFAULT '',
  DownType INT NOT NULL DEFAULT 0,
  DownAlarmType INT NOT NULL DEFAULT 0,
  Time_Zone INT NOT NULL DEFAULT 0,
  Time_Space INT NOT NULL DEFAULT 0,
  AlarmType INT NOT NULL DEFAULT 0,
  Day1 VARCHAR(255) NOT NULL DEFAULT '',
  Day2 VARCHAR(255) NOT NULL DEFAULT '',
  Day3 VARCHAR(255) NOT NULL DEFAULT '',
  Day4 VARCHAR(255) NOT NULL DEFAULT '',
  Day5 VARCHAR(255) NOT NULL DEFAULT '',
  Day6 VARCHAR(255) NOT NULL DEFAULT '',
  Day7 VARCHAR(255) NOT NULL DEFAULT '',
  Time_Lapse_Begin DATETIME NULL,
  Time_Lapse DATETIME NULL,
  Time_Save INT NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  KEY idx_dp_dev (DevIDNO)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Download tasks entered on the platform.
CREATE TABLE IF NOT EXISTS down_task (
  ID INT NOT NULL AUTO_INCREMENT,
  IDNO VARCHAR(64) NOT NULL DEFAULT '',
  Channel INT NOT NULL DEFAULT 0,
  Type INT NOT NULL DEFAULT 0,
  Status INT NOT NULL DEFAULT 0,
  AlarmType INT NOT NULL DEFAULT 0,
  Label VARCHAR(255) NOT NULL DEFAULT '',
  Remark VARCHAR(255) NOT NULL DEFAULT '',
  BeginTime DATETIME NULL,
  EndTime DATETIME NULL,
  PRIMARY KEY (ID),
  KEY idx_dt_status (Status),
  KEY idx_dt_dev (IDNO)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Servers of the platform; Type 7 is a Wi-Fi download server, Area its station.
CREATE TABLE IF NOT EXISTS server_info (
  ID INT NOT NULL AUTO_INCREMENT,
  Name VARCHAR(128) NOT NULL DEFAULT '',
  IDNO VARCHAR(64) NOT NULL DEFAULT '',
  Area INT NOT NULL DEFAULT 0,
  Type INT NOT NULL DEFAULT 0,
  LanIP VARCHAR(64) NOT NULL DEFAULT '',
  IPDevice VARCHAR(128) NOT NULL DEFAULT '',
  PortDevice INT NOT NULL DEFAULT 0,
  IPClient VARCHAR(128) NOT NULL DEFAULT '',
  PortClient INT NOT NULL DEFAULT 0,
  PortClientOther VARCHAR(128) NOT NULL DEFAULT '',
  IPDevice2 VARCHAR(128) NOT NULL DEFAULT '',
  IPClient2 VARCHAR(128) NOT NULL DEFAULT '',
  Computer VARCHAR(128) NOT NULL DEFAULT '',
  OfflineTimeout INT NOT NULL DEFAULT 0,
  SnapshotSvrPort INT NOT NULL DEFAULT 0,
  Sid INT NOT NULL DEFAULT 0,
  DeviceSSLEnabled INT NOT NULL DEFAULT 0,
  PortDeviceSSL INT NOT NULL DEFAULT 0,
  ClientSSLEnabled INT NOT NULL DEFAULT 0,
  PortClientSSL INT NOT NULL DEFAULT 0,
  IPDeviceSSL VARCHAR(128) NOT NULL DEFAULT '',
  PortClientOtherSSL VARCHAR(128) NOT NULL DEFAULT '',
  SpecialService VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  UNIQUE KEY uk_si_idno (IDNO),
  KEY idx_si_type (Type, Area)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Wi-Fi download stations; Ssid holds one or more SSIDs separated by semicolons.
CREATE TABLE IF NOT EXISTS down_station (
  id INT NOT NULL AUTO_INCREMENT,
  Name VARCHAR(128) NOT NULL DEFAULT '',
  Ssid VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Devices (vehicles): account is the device IDNO, Name the vehicle name.
CREATE TABLE IF NOT EXISTS account (
  ID INT NOT NULL AUTO_INCREMENT,
  account VARCHAR(64) NOT NULL,
  Name VARCHAR(128) NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  UNIQUE KEY uk_account (account)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Live state of devices, kept by the platform's gateway.
CREATE TABLE IF NOT EXISTS dev_status_mem (
  DevIDNO VARCHAR(64) NOT NULL,
  Online INT NOT NULL DEFAULT 0,
  GPSTime DATETIME NULL,
  IP VARCHAR(64) NOT NULL DEFAULT '',
  NetName VARCHAR(128) NOT NULL DEFAULT '',
  GWSvrIDNO VARCHAR(64) NOT NULL DEFAULT '',
  FactoryType INT NOT NULL DEFAULT 0,
  Protocol INT NOT NULL DEFAULT 0,
  Network INT NOT NULL DEFAULT 0,
  UpdateTime DATETIME NULL,
  LoginTime DATETIME NULL,
  PRIMARY KEY (DevIDNO),
  KEY idx_dsm_online (Online)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Which download server serves which device.
CREATE TABLE IF NOT EXISTS down_dev_assignment (
  ID INT NOT NULL AUTO_INCREMENT,
  DevIDNO VARCHAR(64) NOT NULL,
  SvrIDNO VARCHAR(64) NOT NULL,
  PRIMARY KEY (ID),
  UNIQUE KEY uk_dda (DevIDNO, SvrIDNO),
  KEY idx_dda_svr (SvrIDNO)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

CREATE TABLE IF NOT EXISTS user_info (
  ID INT NOT NULL AUTO_INCREMENT,
  Account VARCHAR(64) NOT NULL DEFAULT '',
  Name VARCHAR(128) NOT NULL DEFAULT '',
  PRIMARY KEY (ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

CREATE TABLE IF NOT EXISTS user_session (
  ID INT NOT NULL AUTO_INCREMENT,
  Session VARCHAR(64) CHARACTER SET utf8 COLLATE utf8_bin NOT NULL,
  UserID INT NOT NULL DEFAULT 0,
  UpdateTime DATETIME NULL,
  PRIMARY KEY (ID),
  UNIQUE KEY uk_session (Session)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

CREATE TABLE IF NOT EXISTS server_log (
  ID BIGINT NOT NULL AUTO_INCREMENT,
  SvrID INT NOT NULL DEFAULT 0,
  Action INT NOT NULL DEFAULT 0,
  Content VARCHAR(1024) NOT NULL DEFAULT '',
  DTime DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

-- Filled by Proc_UsrLog_Add and Proc_UsrLog_Add_Ex.
CREATE TABLE IF NOT EXISTS user_log (
  ID BIGINT NOT NULL AUTO_INCREMENT,
  UsrID INT NOT NULL DEFAULT 0,
  MainType INT NOT NULL DEFAULT 0,
  SubType INT NOT NULL DEFAULT 0,
  DevIDNO VARCHAR(64) NOT NULL DEFAULT '',
  Param1 VARCHAR(255) NOT NULL DEFAULT '',
  Param2 VARCHAR(255) NOT NULL DEFAULT '',
  Param3 VARCHAR(255) NOT NULL DEFAULT '',
  Param4 VARCHAR(255) NOT NULL DEFAULT '',
  DTime DATETIME NULL,
  FinishTime DATETIME NULL,
  IsFinished INT NOT NULL DEFAULT 0,
  BytesUsed BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  KEY idx_ul_user (UsrID, DTime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

DELIMITER //

-- The two progress tables live in memory: they are made sure of before use and lose
-- their rows with a server restart.
DROP PROCEDURE IF EXISTS Proc_CheckDownFileProgressMemory_Table //
CREATE PROCEDURE Proc_CheckDownFileProgressMemory_Table()
BEGIN
  CREATE TABLE IF NOT EXISTS down_file_task_progress_mem (
    TaskID INT NOT NULL,
    FileLength BIGINT NOT NULL DEFAULT 0,
    DownLength BIGINT NOT NULL DEFAULT 0,
    ErrorCount INT NOT NULL DEFAULT 0,
    TimeoutCount INT NOT NULL DEFAULT 0,
    CreateTime DATETIME NULL,
    UpdateTime DATETIME NULL,
    PRIMARY KEY (TaskID)
  ) ENGINE=MEMORY DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;

  CREATE TABLE IF NOT EXISTS down_file_progress_mem (
    SvrID INT NOT NULL DEFAULT 0,
    DevIDNO VARCHAR(64) NOT NULL DEFAULT '',
    RecFile VARCHAR(255) NOT NULL DEFAULT '',
    Channel INT NOT NULL DEFAULT 0,
    IsRecording INT NOT NULL DEFAULT 0,
    ChannelMask BIGINT NOT NULL DEFAULT 0,
    AlarmInfo BIGINT NOT NULL DEFAULT 0,
    FileType INT NOT NULL DEFAULT 0,
    FileAttr INT NOT NULL DEFAULT 0,
    FileLength BIGINT NOT NULL DEFAULT 0,
    FileBegTime DATETIME NULL,
    FileEndTime DATETIME NULL,
    DownLength BIGINT NOT NULL DEFAULT 0,
    DownSvrPath VARCHAR(512) CHARACTER SET utf8 COLLATE utf8_bin NOT NULL DEFAULT '',
    TaskBegTime DATETIME NULL,
    TaskEndTime DATETIME NULL,
    Speed BIGINT NOT NULL DEFAULT 0,
    Status INT NOT NULL DEFAULT 0,
    Error INT NOT NULL DEFAULT 0,
    VehiName VARCHAR(128) NOT NULL DEFAULT '',
    DevIP VARCHAR(64) NOT NULL DEFAULT '',
    TaskType INT NOT NULL DEFAULT 0,
    TaskID INT NOT NULL DEFAULT 0,
    Tick VARCHAR(32) NOT NULL DEFAULT '',
    Remark VARCHAR(255) NOT NULL DEFAULT '',
    updatetime DATETIME NULL,
    UNIQUE KEY uk_dfpm_file (DevIDNO, RecFile, TaskType, TaskID),
    KEY idx_dfpm_update (updatetime)
  ) ENGINE=MEMORY DEFAULT CHARSET=utf8 COLLATE=utf8_unicode_ci;
END //

DROP PROCEDURE IF EXISTS Proc_Insert_DownFileProgressMem //
CREATE PROCEDURE Proc_Insert_DownFileProgressMem(
  IN P_SvrID INT, IN P_DevIDNO VARCHAR(64), IN P_FileName VARCHAR(255), IN P_Channel INT,
  IN P_IsRecording INT, IN P_ChannelMask BIGINT, IN P_AlarmInfo BIGINT, IN P_FileType INT,
  IN P_FileAttr INT, IN P_FileLength BIGINT, IN P_FileBegTime VARCHAR(32),
  IN P_FileEndTime VARCHAR(32), IN P_DownLength BIGINT, IN P_DownSvrPath VARCHAR(512),
  IN P_TaskBegTime VARCHAR(32), IN P_TaskEndTime VARCHAR(32), IN P_Speed BIGINT,
  IN P_Status INT, IN P_Error INT, IN P_VehiName VARCHAR(128), IN P_DevIP VARCHAR(64),
  IN P_TaskType INT, IN P_TaskID INT, IN P_Tick VARCHAR(32), IN P_Remark VARCHAR(255))
BEGIN
  INSERT INTO down_file_progress_mem(SvrID, DevIDNO, RecFile, Channel, IsRecording,
      ChannelMask, AlarmInfo, FileType, FileAttr, FileLength, FileBegTime, FileEndTime,
      DownLength, DownSvrPath, TaskBegTime, TaskEndTime, Speed, Status, Error, VehiName,
      DevIP, TaskType, TaskID, Tick, Remark, updatetime)
    VALUES(P_SvrID, P_DevIDNO, P_FileName, P_Channel, P_IsRecording, P_ChannelMask,
      P_AlarmInfo, P_FileType, P_FileAttr, P_FileLength, P_FileBegTime, P_FileEndTime,
      P_DownLength, P_DownSvrPath, P_TaskBegTime, P_TaskEndTime, P_Speed, P_Status, P_Error,
      P_VehiName, P_DevIP, P_TaskType, P_TaskID, P_Tick, P_Remark, NOW())
    ON DUPLICATE KEY UPDATE SvrID=P_SvrID, Channel=P_Channel, IsRecording=P_IsRecording,
      ChannelMask=P_ChannelMask, AlarmInfo=P_AlarmInfo, FileType=P_FileType,
      FileAttr=P_FileAttr, FileLength=P_FileLength, FileBegTime=P_FileBegTime,
      FileEndTime=P_FileEndTime, DownLength=P_DownLength, DownSvrPath=P_DownSvrPath,
      TaskBegTime=P_TaskBegTime, TaskEndTime=P_TaskEndTime, Speed=P_Speed, Status=P_Status,
      Error=P_Error, VehiName=P_VehiName, DevIP=P_DevIP, Tick=P_Tick, Remark=P_Remark,
      updatetime=NOW();
END //

DROP PROCEDURE IF EXISTS Proc_UsrLog_Add //
CREATE PROCEDURE Proc_UsrLog_Add(
  IN P_UsrID INT, IN P_MainType INT, IN P_SubType INT, IN P_DevIDNO VARCHAR(64),
  IN P_Param1 VARCHAR(255), IN P_Param2 VARCHAR(255), IN P_Param3 VARCHAR(255),
  IN P_Param4 VARCHAR(255), IN P_DTime VARCHAR(32))
BEGIN
  INSERT INTO user_log(UsrID, MainType, SubType, DevIDNO, Param1, Param2, Param3, Param4, DTime)
    VALUES(P_UsrID, P_MainType, P_SubType, P_DevIDNO, P_Param1, P_Param2, P_Param3, P_Param4,
      P_DTime);
END //

DROP PROCEDURE IF EXISTS Proc_UsrLog_Add_Ex //
CREATE PROCEDURE Proc_UsrLog_Add_Ex(
  IN P_UsrID INT, IN P_MainType INT, IN P_SubType INT, IN P_DevIDNO VARCHAR(64),
  IN P_Param1 VARCHAR(255), IN P_Param2 VARCHAR(255), IN P_Param3 VARCHAR(255),
  IN P_Param4 VARCHAR(255), IN P_DTime VARCHAR(32), IN P_FinishTime VARCHAR(32),
  IN P_IsFinished INT, IN P_BytesUsed BIGINT)
BEGIN
  INSERT INTO user_log(UsrID, MainType, SubType, DevIDNO, Param1, Param2, Param3, Param4, DTime,
      FinishTime, IsFinished, BytesUsed)
    VALUES(P_UsrID, P_MainType, P_SubType, P_DevIDNO, P_Param1, P_Param2, P_Param3, P_Param4,
      P_DTime, P_FinishTime, P_IsFinished, P_BytesUsed);
END //

DELIMITER ;

CALL Proc_CheckDownFileProgressMemory_Table();
