-- Joins: INNER and LEFT OUTER JOIN ... ON read in declared order, the
-- reduction of ON conditions, a LEFT OUTER join to an empty table, cartesian
-- joins and comma joins with WHERE, "*" and "alias.*" in FROM order, joins
-- across column types (FLOAT = INTEGER with fractions, VARCHAR(40) =
-- CHAR(10), SMALLINT = INTEGER beyond 32,767), the JOIN-clause errors, and
-- plans with the join filter lines.
.table Kunde (Id INTEGER, Name VARCHAR(10), Rabatt FLOAT, Code CHAR(10), Klein SMALLINT) PRIMARY (Id)
.table Auftrag (Nr INTEGER, KundeId INTEGER, Ort VARCHAR(40), Menge INTEGER) PRIMARY (Nr)
.index Auftrag ByKunde (KundeId)
.table Leer (Id INTEGER)
.rows Kunde
2,Berta,2.5,Kiel,-25536
1,Anton,1,Hamburg-Altona,10
3,Cora,3,Kiel,30
.end
.rows Auftrag
10,1,Hamburg,1
11,1,Bremen,3
12,3,Kiel,3
13,9,Wien,40000
14,3,Hamburg-Altona-Nord,2
.end
SELECT Id, Code, Klein FROM Kunde;
SELECT k.Name, a.Nr, a.Ort FROM Kunde k JOIN Auftrag a ON k.Id = a.KundeId;
SELECT k.Name, a.Nr FROM Kunde k INNER JOIN Auftrag a ON a.KundeId = k.Id AND a.Menge > 1;
SELECT k.Name, a.Nr FROM Kunde k LEFT OUTER JOIN Auftrag a ON k.Id = a.KundeId;
SELECT k.Name, a.Nr FROM Kunde k LEFT JOIN Auftrag a ON k.Id = a.KundeId AND a.Menge > 1;
SELECT k.Name, l.Id FROM Kunde k LEFT OUTER JOIN Leer l ON k.Id = l.Id;
SELECT k.Name, l.Id FROM Kunde k JOIN Leer l ON k.Id = l.Id;
SELECT k.Id, a.Nr FROM Kunde k, Auftrag a WHERE a.Nr < 12;
SELECT k.Id, a.Nr FROM Kunde k, Auftrag a WHERE k.Id = a.KundeId AND a.Menge = 3;
SELECT * FROM Auftrag a JOIN Kunde k ON k.Id = a.KundeId WHERE a.Nr = 12;
SELECT k.*, a.Nr FROM Auftrag a JOIN Kunde k ON k.Id = a.KundeId WHERE a.Nr = 12;
SELECT k.Id, a.Nr FROM Kunde k JOIN Auftrag a ON k.Rabatt = a.Menge;
SELECT k.Id, a.Nr FROM Kunde k JOIN Auftrag a ON k.Code = a.Ort;
SELECT a.Nr, k.Id FROM Auftrag a JOIN Kunde k ON a.Ort = k.Code;
SELECT a.Nr, k.Id FROM Auftrag a JOIN Kunde k ON a.Menge = k.Klein;
SELECT k.Id, a.Nr, b.Nr FROM Kunde k JOIN Auftrag a ON k.Id = a.KundeId LEFT JOIN Auftrag b ON a.Menge = b.Menge AND b.Nr > a.Nr;
SELECT k.Id, a.Nr, l.Id FROM Kunde k LEFT JOIN Auftrag a ON k.Id = a.KundeId, Leer l;
SELECT k.Id FROM Kunde k JOIN Auftrag a ON a.Menge = 3;
SELECT k.Id FROM Kunde k JOIN Auftrag a ON k.Id = b.KundeId JOIN Auftrag b ON k.Id = b.KundeId;
SELECT k.Id FROM Kunde k JOIN Auftrag a ON k.Id = a.KundeId JOIN Auftrag a ON k.Id = a.Nr;
SELECT k.Id FROM Kunde k JOIN Auftrag a ON k.Name;
SELECT k.Id FROM Kunde k RIGHT OUTER JOIN Auftrag a ON k.Id = a.KundeId;
.plan on
SELECT k.Name, a.Nr FROM Kunde k LEFT JOIN Auftrag a ON k.Id = a.KundeId AND NOT a.Menge > 2 WHERE k.Id < 3;
SELECT k.Name, a.Nr FROM Kunde k JOIN Auftrag a ON k.Id = a.KundeId AND a.Ort = 'Kiel' JOINOPTIMIZECOSTS;
SELECT k.Name, a.Nr FROM Kunde k LEFT JOIN Auftrag a ON k.Name + a.Ort = 'x';
