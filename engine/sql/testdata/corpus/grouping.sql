-- Grouping and aggregates: one grouped row (also over no rows), one row per
-- group through the "GroupBy" index, every fold rule (SUM, COUNT of values
-- and of rows, MIN, MAX, AVG in the result's type, STDDEV of a sample, BCD
-- through currency), NULL groups, ORDER BY and TOP over groups, WHERE and
-- joins before grouping, the hidden AVG and STDDEV columns of an INTO table,
-- HAVING, expressions over aggregates (memos too), RUNSUM, LIST, COUNT(*), MIN
-- and MAX answered by the record count and an index, the plan's grouping
-- lines, GROUP BY and aggregate errors.
.table Artikel (Id INTEGER, Gruppe VARCHAR(5), Qty INTEGER, Klein SMALLINT, Preis FLOAT, Betrag DECIMAL(10,2), Name VARCHAR(10), Notiz MEMO) PRIMARY (Id)
.index Artikel ByName (Name DESC)
.table Leer (Id INTEGER, X INTEGER)
.rows Artikel
1,a,3,1,1.5,10.25,Tisch,eins
2,b,,2,2.5,5.50,Stuhl,
3,a,5,3,,,Bank,drei
4,c,,,4,1,,
5,b,7,5,1,2,Regal,
6,c,,,,,,
7,d,,-3,,,,
8,d,,-1,,,,
.end
SELECT COUNT(*), SUM(Qty), MIN(Name), MAX(Name), AVG(Qty), COUNT(Qty), COUNT(Notiz) FROM Artikel;
SELECT COUNT(*), SUM(X), AVG(X), MIN(X) FROM Leer;
SELECT Gruppe, COUNT(*), COUNT(Qty), SUM(Qty), AVG(Klein), MIN(Preis), MAX(Betrag), STDDEV(Qty) FROM Artikel GROUP BY Gruppe;
SELECT Gruppe, MAX(Klein), MIN(Qty), COUNT(Qty) FROM Artikel WHERE Id <> 3 GROUP BY Gruppe;
SELECT Gruppe, SUM(Betrag) AS S, AVG(Betrag), AVG(Preis) FROM Artikel GROUP BY Gruppe ORDER BY S DESC;
SELECT Gruppe, COUNT(*) FROM Artikel GROUP BY 1 ORDER BY 2 DESC, Gruppe TOP 2;
SELECT a.Gruppe, COUNT(*), SUM(b.Qty) FROM Artikel a JOIN Artikel b ON a.Gruppe = b.Gruppe GROUP BY a.Gruppe;
SELECT a.Gruppe, COUNT(b.Id) FROM Artikel a LEFT JOIN Leer b ON a.Id = b.Id GROUP BY a.Gruppe;
SELECT DISTINCT Gruppe, COUNT(*) FROM Artikel GROUP BY Gruppe;
SELECT STDDEV(Preis), AVG(Klein) INTO Stat FROM Artikel;
.describe Stat
SELECT Gruppe, AVG(Qty) INTO Grp FROM Artikel GROUP BY Gruppe;
.describe Grp
SELECT Gruppe FROM Artikel GROUP BY Nichts;
SELECT Gruppe FROM Artikel GROUP BY 0;
SELECT Notiz FROM Artikel GROUP BY Notiz;
SELECT Gruppe, SUM(Qty) FROM Artikel GROUP BY Gruppe HAVING SUM(Qty) > 3;
SELECT Gruppe, SUM(Qty) AS S, COUNT(*) FROM Artikel GROUP BY Gruppe HAVING COUNT(*) = 2 AND Gruppe <> 'a';
SELECT Gruppe, SUM(Qty) AS S FROM Artikel GROUP BY Gruppe HAVING S < 5 ORDER BY S DESC;
SELECT Gruppe, SUM(Qty) FROM Artikel GROUP BY Gruppe HAVING MAX(Qty) > 3;
SELECT SUM(Qty) / COUNT(Qty), MAX(Qty) - MIN(Qty) AS Spanne FROM Artikel;
SELECT Gruppe, SUM(Qty) * 2 AS Doppelt, AVG(Preis) + 1 FROM Artikel GROUP BY Gruppe ORDER BY Doppelt DESC;
SELECT Gruppe, Qty + SUM(Qty) FROM Artikel GROUP BY Gruppe;
SELECT SUM(MAX(Qty)) FROM Artikel;
SELECT Gruppe, LIST(Name) FROM Artikel GROUP BY Gruppe;
SELECT Gruppe, LIST(Name, '; ') AS L, COUNT(*) FROM Artikel GROUP BY Gruppe ORDER BY Gruppe DESC;
SELECT LIST(Name) FROM Artikel WHERE Id > 100;
SELECT LIST(Name) || '!' FROM Artikel;
SELECT Gruppe, UPPER(LIST(Name)) FROM Artikel GROUP BY Gruppe;
SELECT UPPER(LIST(Name)) FROM Artikel WHERE Name IS NULL;
SELECT Gruppe, LIST(Name, '; ') || '.' AS L, COUNT(*) AS N FROM Artikel GROUP BY Gruppe HAVING L <> '.' ORDER BY Gruppe DESC;
SELECT Gruppe, SUM(Qty), RUNSUM(Qty) FROM Artikel GROUP BY Gruppe;
SELECT Gruppe, RUNSUM(Qty) AS R FROM Artikel GROUP BY Gruppe ORDER BY Gruppe DESC;
SELECT Gruppe, RUNSUM(Qty) FROM Artikel GROUP BY Gruppe HAVING RUNSUM(Qty) > 8;
SELECT COUNT(*) FROM Artikel WHERE Id > 2;
SELECT MIN(Name) FROM Artikel;
SELECT MAX(Name) FROM Artikel WHERE Id < 4;
SELECT MIN(Id) FROM Artikel WHERE Gruppe = 'b';
.plan on
SELECT Gruppe, COUNT(*) FROM Artikel GROUP BY Gruppe;
SELECT Gruppe, COUNT(*) AS N FROM Artikel GROUP BY Gruppe ORDER BY N DESC;
SELECT Gruppe, SUM(Qty) FROM Artikel GROUP BY Gruppe HAVING SUM(Qty) > 3;
SELECT COUNT(*) FROM Artikel;
