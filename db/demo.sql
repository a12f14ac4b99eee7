-- A small data set: two download servers (D1, D2) sharing one database, devices assigned to
-- each of them and one assigned to none, online and offline, a user with a session.
--
--   device  vehicle   server  online  network
--   10001   Bus 7     D1      yes     Wi-Fi (NOLT-YARD)
--   10002   Bus 8     D1      no      -
--   10003   Van 3     D2      yes     mobile
--   10004   Truck 1   -       yes     Wi-Fi (NOLT-YARD)
--   10005   Tram 2    D1      yes     mobile

SET NAMES utf8 COLLATE utf8_unicode_ci;

INSERT INTO down_station(id, Name, Ssid) VALUES
  (1, 'Main yard', 'NOLT-YARD;NOLT-YARD-5G'),
  (2, 'North depot', 'NOLT-NORTH');

INSERT INTO server_info(ID, Name, IDNO, Area, Type, LanIP, IPDevice, PortDevice, IPClient,
                        PortClient, Computer) VALUES
  (1, 'Download server 1', 'D1', 1, 7, '127.0.0.1', '127.0.0.1', 6610, '127.0.0.1', 6609, 'yard-1'),
  (2, 'Download server 2', 'D2', 2, 7, '127.0.0.1', '127.0.0.1', 7610, '127.0.0.1', 7609, 'north-1'),
  (3, 'Login server', 'L1', 0, 1, '127.0.0.1', '127.0.0.1', 6605, '127.0.0.1', 6605, 'core-1');

INSERT INTO account(account, Name) VALUES
  ('10001', 'Bus 7'), ('10002', 'Bus 8'), ('10003', 'Van 3'), ('10004', 'Truck 1'),
  ('10005', 'Tram 2');

INSERT INTO down_dev_assignment(DevIDNO, SvrIDNO) VALUES
  ('10001', 'D1'), ('10002', 'D1'), ('10003', 'D2'), ('10005', 'D1');

INSERT INTO dev_status_mem(DevIDNO, Online, GPSTime, IP, NetName, GWSvrIDNO, FactoryType,
                           Protocol, Network, UpdateTime, LoginTime) VALUES
  ('10001', 1, NOW(), '127.0.0.1', 'NOLT-YARD', 'G1', 0, 0, 1, NOW(), NOW()),
  ('10002', 0, NOW() - INTERVAL 2 DAY, '127.0.0.1', '', 'G1', 0, 0, 0, NOW() - INTERVAL 2 DAY,
   NOW() - INTERVAL 3 DAY),
  ('10003', 1, NOW(), '127.0.0.1', '', 'G1', 0, 0, 2, NOW(), NOW()),
  ('10004', 1, NOW(), '127.0.0.1', 'NOLT-YARD', 'G1', 0, 0, 1, NOW(), NOW()),
  ('10005', 1, NOW(), '127.0.0.1', '', 'G1', 0, 0, 2, NOW(), NOW());

INSERT INTO user_info(ID, Account, Name) VALUES (1, 'admin', 'Administrator'), (2, 'clerk', 'Clerk');

INSERT INTO user_session(Session, UserID, UpdateTime) VALUES
  ('5e55a1d3c0ffee0000000000demo0001', 1, NOW());

-- A plan for every assigned device: pictures and recordings every day, kept 30 days.
INSERT INTO down_plan(ID, DevIDNO, DownType, DownAlarmType, Time_Zone, Time_Space, AlarmType,
                      Day1, Day2, Day3, Day4, Day5, Day6, Day7, Time_Lapse_Begin, Time_Lapse,
                      Time_Save) VALUES
  (1, '10001', 1, 0, 0, 0, 0, '00:00:00-23:59:59', '00:00:00-23:59:59', '00:00:00-23:59:59',
   '00:00:00-23:59:59', '00:00:00-23:59:59', '00:00:00-23:59:59', '00:00:00-23:59:59',
   NULL, NULL, 30),
  (2, '10002', 2, 0, 0, 0, 0, '08:00:00-18:00:00', '', '', '', '', '', '', NULL, NULL, 30),
  (3, '10003', 2, 0, 0, 0, 0, '08:00:00-18:00:00', '', '', '', '', '', '', NULL, NULL, 30);

-- A platform task for an online device of each server.
INSERT INTO down_task(ID, IDNO, Channel, Type, Status, AlarmType, Label, Remark, BeginTime,
                      EndTime) VALUES
  (1, '10001', 0, 2, 0, 0, 'Incident 17', 'front camera', NOW() - INTERVAL 2 HOUR,
   NOW() - INTERVAL 1 HOUR),
  (2, '10003', 1, 2, 0, 0, 'Incident 18', '', NOW() - INTERVAL 2 HOUR, NOW() - INTERVAL 1 HOUR);
