-- WHERE and join ordering, with plans: a comparison of two tables' columns
-- becoming a join, a computed join side and a cross-table OR staying
-- conditions of the combined row, the table with fewer matching rows made
-- the driver (and NOJOINOPTIMIZE keeping the declared order), a promotion
-- that would make a served join unserved refused, a LEFT OUTER target never
-- promoted and its WHERE condition checked per combined row, the cost rule
-- sending a costlier condition to the combined row, the NOT note, RIGHT
-- OUTER joins read from their right table, a table joined twice, IN and
-- NOT IN sub-selects with one "Sub-Query Execution" section, and the typing
-- of the outer value (a fraction never matches an integer column).
.table Kunde (Id INTEGER, Land CHAR(2), Name VARCHAR(10)) PRIMARY (Id)
.index Kunde ByLand (Land)
.table Auftrag (Nr INTEGER, KundeId INTEGER, Menge INTEGER, Ort VARCHAR(10)) PRIMARY (Nr)
.index Auftrag ByKunde (KundeId)
.table Posten (Nr INTEGER, KundeId INTEGER) PRIMARY (Nr)
.rows Kunde
1,DE,Anton
2,AT,Berta
3,DE,Cora
4,CH,Dora
5,AT,Emil
6,FR,Fritz
.end
.rows Auftrag
10,1,1,Kiel
11,2,3,Wien
12,3,3,Kiel
13,4,5,Bern
14,5,2,Graz
15,6,1,Paris
16,1,4,Bonn
17,2,2,Linz
.end
.rows Posten
20,1
21,3
22,5
23,6
24,2
25,4
26,1
.end
.plan on
SELECT k.Name, a.Nr FROM Auftrag a, Kunde k WHERE a.KundeId = k.Id AND k.Land = 'DE';
SELECT k.Name, a.Nr FROM Auftrag a, Kunde k WHERE a.KundeId = k.Id AND k.Land = 'DE' NOJOINOPTIMIZE;
SELECT p.Nr, k.Name FROM Posten p, Kunde k WHERE p.KundeId = k.Id AND k.Land = 'DE';
SELECT k.Name, a.Nr FROM Kunde k LEFT JOIN Auftrag a ON k.Id = a.KundeId WHERE a.Menge > 2;
SELECT k.Name, a.Nr FROM Kunde k, Auftrag a WHERE k.Id = a.KundeId AND k.Land = 'DE' AND a.Ort <> 'x';
SELECT k.Name, a.Nr FROM Kunde k RIGHT JOIN Auftrag a ON k.Id = a.KundeId AND k.Land = 'AT';
SELECT k.Name FROM Kunde k WHERE k.Id IN (SELECT KundeId FROM Auftrag WHERE Menge > 2);
SELECT Name FROM Kunde WHERE NOT (Land = 'DE') ORDER BY Name;
.plan off
SELECT k.Id, a.Nr FROM Kunde k, Auftrag a WHERE k.Id = a.KundeId + 1;
SELECT k.Id, a.Nr FROM Kunde k, Auftrag a WHERE (k.Id = 1 OR a.Nr = 13) AND k.Land <> 'AT' ORDER BY 1, 2;
SELECT k.Name FROM Kunde k WHERE k.Id NOT IN (SELECT KundeId FROM Auftrag WHERE Menge < 3) ORDER BY Name;
SELECT Name FROM Kunde WHERE Id IN (SELECT KundeId FROM Auftrag WHERE Ort = 'Kiel') OR Land = 'CH';
SELECT Id FROM Kunde WHERE Id + 0.5 IN (SELECT KundeId FROM Auftrag);
SELECT Id FROM Kunde WHERE Id * 1.0 IN (SELECT KundeId FROM Auftrag WHERE Menge = 3);
SELECT COUNT(*) FROM Auftrag WHERE KundeId IN (SELECT Id FROM Kunde WHERE Land = 'AT');
SELECT k.Id FROM Posten p, Kunde k LEFT JOIN Auftrag a ON k.Id = a.KundeId WHERE p.Nr = a.Nr;
SELECT k.Name, a.Nr, p.Nr FROM Kunde k RIGHT JOIN Auftrag a ON k.Id = a.KundeId JOIN Posten p ON p.KundeId = a.KundeId WHERE a.Menge > 2;
