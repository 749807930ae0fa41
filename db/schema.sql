-- Network database "ZidiViz_1": tables and indexes.
-- Booleans are stored as 0/1, DATETIME values of the journal as day numbers counted
-- from 1899-12-30 (fraction = time of day). Required fields are NOT NULL with a default.
-- Statements end with ";" at the end of a line.

create table Nets (
  Net integer primary key autoincrement,
  Name varchar(100),
  IP varchar(15)
);
create unique index Nets_primary on Nets (Net);
create index onName on Nets (Name collate nocase);

create table Kraits (
  Net integer,
  Krait integer primary key autoincrement,
  SerNo varchar(6),
  Name varchar(100),
  Mode1 boolean,
  Mode2 boolean,
  Mode3 boolean,
  Mode4 boolean,
  Mode5 boolean,
  Err1 boolean,
  Err2 boolean,
  Err3 boolean,
  Err4 boolean,
  Err5 boolean,
  SErr1 boolean,
  SErr2 boolean,
  SErr3 boolean,
  SErr4 boolean,
  SErr5 boolean,
  CErr1 boolean,
  CErr2 boolean,
  CErr3 boolean,
  CErr4 boolean,
  CErr5 boolean,
  Used1 boolean,
  Used2 boolean,
  Used3 boolean,
  Used4 boolean,
  Used5 boolean,
  Sheet1 integer,
  Sheet2 integer,
  Sheet3 integer,
  Sheet4 integer,
  Sheet5 integer,
  Sheet6 integer,
  Sheet7 integer,
  Sheet8 integer,
  Sheet9 integer,
  Sheet10 integer,
  Sheet11 integer,
  Sheet12 integer,
  Sheet13 integer,
  Sheet14 integer,
  Sheet15 integer,
  Sheet16 integer,
  Type integer,
  MatrixState integer,
  PreferencesState boolean,
  Monitor boolean,
  Parent1 integer,
  Parent2 integer,
  Parent3 integer,
  Parent4 integer,
  Parent5 integer,
  Parent6 integer,
  Parent7 integer,
  Parent8 integer,
  Parent9 integer,
  Parent10 integer,
  Parent11 integer,
  Parent12 integer,
  Parent13 integer,
  Parent14 integer,
  Parent15 integer,
  Parent16 integer,
  Data16ch1 boolean not null default 0,
  Data16ch2 boolean not null default 0,
  Data16ch3 boolean not null default 0,
  Data16ch4 boolean not null default 0,
  Data16ch5 boolean not null default 0,
  CtrlUsed1 boolean not null default 0,
  CtrlUsed2 boolean not null default 0,
  CtrlUsed3 boolean not null default 0,
  CtrlUsed4 boolean not null default 0,
  CtrlUsed5 boolean not null default 0,
  CtrlChannel1 integer not null default 1 check (CtrlChannel1 between 0 and 65535),
  CtrlChannel2 integer not null default 1 check (CtrlChannel2 between 0 and 65535),
  CtrlChannel3 integer not null default 1 check (CtrlChannel3 between 0 and 65535),
  CtrlChannel4 integer not null default 1 check (CtrlChannel4 between 0 and 65535),
  CtrlChannel5 integer not null default 1 check (CtrlChannel5 between 0 and 65535),
  CRC4En1 boolean not null default 0,
  CRC4En2 boolean not null default 0,
  CRC4En3 boolean not null default 0,
  CRC4En4 boolean not null default 0,
  CRC4En5 boolean not null default 0,
  CRC4Err1 boolean not null default 0,
  CRC4Err2 boolean not null default 0,
  CRC4Err3 boolean not null default 0,
  CRC4Err4 boolean not null default 0,
  CRC4Err5 boolean not null default 0,
  Filter1 boolean not null default 0,
  Filter2 boolean not null default 0,
  Filter3 boolean not null default 0,
  Filter4 boolean not null default 0,
  Filter5 boolean not null default 0,
  Filter6 boolean not null default 0,
  Filter7 boolean not null default 0,
  Filter8 boolean not null default 0,
  Filter9 boolean not null default 0,
  Filter10 boolean not null default 0,
  Filter11 boolean not null default 0,
  Filter12 boolean not null default 0,
  Filter13 boolean not null default 0,
  Filter14 boolean not null default 0,
  Filter15 boolean not null default 0,
  Filter16 boolean not null default 0,
  selected boolean not null default 0,
  IP varchar(15),
  Port integer check (Port is null or Port between 0 and 65535),
  Gate varchar(15),
  SubNetMask varchar(15),
  Res1 integer,
  Res2 integer,
  Res3 integer,
  Res4 integer,
  Res5 integer,
  Comm1 integer,
  Comm2 integer,
  Comm3 integer,
  Comm4 integer,
  Comm5 integer
);
create unique index Kraits_primary on Kraits (Net, Krait);
create unique index byKrait on Kraits (Krait collate nocase);
create unique index byName on Kraits (Net, Name collate nocase);

create table Complects (
  Krait integer,
  Board integer,
  Complect integer,
  DAStrength integer,
  ADStrength integer,
  Type integer,
  ErrOut boolean,
  ChannelCount integer,
  Interface integer,
  Mode boolean,
  SendDTR boolean,
  LoopMode integer,
  LoopLL boolean,
  LoopRL boolean,
  CSTMode integer,
  TxCInv boolean,
  RxCInv boolean,
  BitRate integer,
  StopBit integer,
  Parity integer,
  StreamCtrl integer,
  BitCount integer
);
create unique index Complects_primary on Complects (Krait, Board, Complect);

create table Synch (
  Krait integer,
  OrderLaw integer,
  Source integer default 0
);
create unique index Synch_primary on Synch (Krait, OrderLaw);
create unique index byOrder on Synch (Krait, OrderLaw collate nocase);
create unique index bySource on Synch (Krait, Source collate nocase);

create table Briges (
  Krait integer,
  DeviceFrom integer,
  DeviceTo integer,
  ChannelCount integer
);
create unique index Briges_primary on Briges (Krait, DeviceFrom, DeviceTo);

create table Commutator (
  Krait integer,
  Device integer,
  Complect integer,
  Channel integer,
  DeviceLink integer,
  ComplLink integer,
  ChannelLink integer
);
create unique index Commutator_primary on Commutator (Krait, Device, Complect, Channel collate nocase);

create table BoardTypes (
  Type integer,
  WKSCode varchar(14),
  FullName varchar(100),
  ShortName varchar(10),
  Capacity integer,
  DefComplType integer
);
create unique index BoardTypes_primary on BoardTypes (Type);
create index byWKSCode on BoardTypes (WKSCode collate nocase);
create index byShortName on BoardTypes (ShortName collate nocase);
create index byFullName on BoardTypes (FullName collate nocase);

create table ComplTypes (
  Type integer,
  Name varchar(100),
  ShortName varchar(10),
  Capacity integer,
  Signalling boolean,
  CountType integer
);
create unique index ComplTypes_primary on ComplTypes (Type);

create table ValidTypes (
  BoardType integer,
  ComplType integer
);
create unique index ValidTypes_primary on ValidTypes (BoardType, ComplType collate nocase);

create table SyncSource (
  Source integer,
  Name varchar(30)
);
create unique index SyncSource_primary on SyncSource (Source);

create table Events (
  Event integer,
  Name varchar(40)
);
create unique index Events_primary on Events (Event);

create table Journal (
  Id integer primary key autoincrement,
  EventDate datetime,
  Krait integer,
  Trakt integer,
  SyncEvent integer,
  SSyncEvent integer,
  CSyncEvent integer,
  CRCSyncEvent integer,
  CRCTxEvent integer,
  CRCRxEvent integer,
  SyncValue integer,
  SSyncValue integer,
  CSyncValue integer,
  CRCSyncValue integer,
  CRCTxValue integer,
  CRCRxValue integer,
  Visible boolean not null default 1
);
create unique index Journal_primary on Journal (Id, EventDate, Krait, Trakt);
create index byEventDate on Journal (EventDate collate nocase desc);
-- The rows that start a counting interval (codes 3 and 5) by crate and trunk: the
-- statistics report's references and the statistics journal clean-up read only these.
create index byReference on Journal (Krait, Trakt, Id, EventDate)
  where syncevent in (3,5) or ssyncevent in (3,5) or csyncevent in (3,5) or
        crcsyncevent in (3,5) or crctxevent in (3,5) or crcrxevent in (3,5);

-- The browse of the visible rows, newest (last written) first, read page by page.
create index JournalNewest on Journal (Id) where Visible<>0;

-- The newest rows of one crate and trunk (the no-answer rows have no trunk): velctl
-- status and check.
create index byKraitTrakt on Journal (Krait, Trakt, Id);

create table MonitorData (
  krait integer,
  state integer default 0,
  opmodestart datetime,
  active boolean default 0,
  BadIP boolean default 0,
  LastSync1 integer default -1,
  LastSync2 integer default -1,
  LastSync3 integer default -1,
  LastSync4 integer default -1,
  LastSync5 integer default -1,
  LastSSync1 integer default -1,
  LastSSync2 integer default -1,
  LastSSync3 integer default -1,
  LastSSync4 integer default -1,
  LastSSync5 integer default -1,
  LastCSync1 integer default -1,
  LastCSync2 integer default -1,
  LastCSync3 integer default -1,
  LastCSync4 integer default -1,
  LastCSync5 integer default -1,
  LastCRCSync1 integer default -1,
  LastCRCSync2 integer default -1,
  LastCRCSync3 integer default -1,
  LastCRCSync4 integer default -1,
  LastCRCSync5 integer default -1,
  LastCRCTx1 integer default -1,
  LastCRCTx2 integer default -1,
  LastCRCTx3 integer default -1,
  LastCRCTx4 integer default -1,
  LastCRCTx5 integer default -1,
  LastCRCRx1 integer default -1,
  LastCRCRx2 integer default -1,
  LastCRCRx3 integer default -1,
  LastCRCRx4 integer default -1,
  LastCRCRx5 integer default -1,
  LastTick1 integer,
  LastTick2 integer,
  LastTick3 integer,
  LastTick4 integer,
  LastTick5 integer,
  Res1OnDate datetime,
  Res2OnDate datetime,
  Res3OnDate datetime,
  Res4OnDate datetime,
  Res5OnDate datetime,
  -- When the crate last answered a state poll (UTC, ISO 8601 with milliseconds); kept
  -- across program starts, read by velctl status and check.
  LastAnswer datetime
);
create unique index MonitorData_primary on MonitorData (krait);
