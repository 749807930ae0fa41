-- The network of demo.json as the control centre's database describes it:
-- reached over Ethernet through its entry crate at 127.0.0.2:47001, all three crates
-- monitored. Statements end with ";" at the end of a line. The simulator's fourth crate
-- (100004) is left out on purpose: the operator adds it in the crate list.
insert into Nets (Net, Name, IP) values (1, 'Демонстрационная сеть', '');
insert into Kraits (Net, Krait, SerNo, Name, IP, Port, Monitor, MatrixState,
  Used1, Used2, Used3, Used4, Used5, Err1, Err2, Err3, Err4, Err5,
  SErr1, SErr2, SErr3, SErr4, SErr5, CErr1, CErr2, CErr3, CErr4, CErr5,
  CRC4En1, CRC4En2, CRC4En3, CRC4En4, CRC4En5, CRC4Err1, CRC4Err2, CRC4Err3, CRC4Err4, CRC4Err5)
values (1, 1, '100001', 'Узел связи', '127.0.0.2', 47001, 1, 0,
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  1, 1, 1, 1, 1, 0, 0, 0, 0, 0,
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
insert into Kraits (Net, Krait, SerNo, Name, IP, Port, Monitor, MatrixState,
  Used1, Used2, Used3, Used4, Used5, Err1, Err2, Err3, Err4, Err5,
  SErr1, SErr2, SErr3, SErr4, SErr5, CErr1, CErr2, CErr3, CErr4, CErr5,
  CRC4En1, CRC4En2, CRC4En3, CRC4En4, CRC4En5, CRC4Err1, CRC4Err2, CRC4Err3, CRC4Err4, CRC4Err5)
values (1, 2, '100002', 'Подстанция', '', 47001, 1, 0,
  1, 1, 0, 0, 0, 1, 1, 0, 0, 0,
  1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
  1, 1, 0, 0, 0, 1, 1, 0, 0, 0);
insert into Kraits (Net, Krait, SerNo, Name, IP, Port, Monitor, MatrixState,
  Used1, Used2, Used3, Used4, Used5, Err1, Err2, Err3, Err4, Err5,
  SErr1, SErr2, SErr3, SErr4, SErr5, CErr1, CErr2, CErr3, CErr4, CErr5,
  CRC4En1, CRC4En2, CRC4En3, CRC4En4, CRC4En5, CRC4Err1, CRC4Err2, CRC4Err3, CRC4Err4, CRC4Err5)
values (1, 3, '100003', 'Ретранслятор', '', 47001, 1, 0,
  1, 1, 1, 0, 0, 1, 1, 1, 0, 0,
  1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
  1, 1, 1, 0, 0, 1, 1, 1, 0, 0);
insert into MonitorData (krait, state) select Krait, 0 from Kraits;
insert into Complects (Krait, Board, Complect)
  with recursive b(n) as (select 1 union all select n + 1 from b where n < 17),
                 c(n) as (select 1 union all select n + 1 from c where n < 8)
  select k.Krait, b.n, c.n from Kraits k, b, c;
