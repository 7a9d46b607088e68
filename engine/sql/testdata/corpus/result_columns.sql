-- Result columns: BLOB columns of canned results (plain memos, memos of a
-- joined table, an empty outer side, BLOB-valued expressions, a temporary
-- order and TOP over rows with memos), memos in WHERE, and expression
-- columns of live results (computed by the driver cursor, NULL where a
-- column they read is, saved with the result).
.table Notiz (Id INTEGER, Name VARCHAR(10), Text MEMO, Menge INTEGER) PRIMARY (Id)
.table Kunde (Id INTEGER, Info MEMO)
.rows Notiz
1,Tisch,Eiche massiv,3
2,Stuhl,,5
3,Bank,"zwei\Zeilen, mit Komma",
4,Regal,Buche,1
.end
.rows Kunde
1,Kunde eins
3,Kunde drei
.end
SELECT Id, Text FROM Notiz;
SELECT Text, Name FROM Notiz ORDER BY Name DESC TOP 2;
SELECT n.Id, n.Text, k.Info FROM Notiz n LEFT JOIN Kunde k ON n.Id = k.Id;
SELECT Id, UPPER(Text), Text + '!' FROM Notiz WHERE Text <> 'Buche';
SELECT Id FROM Notiz WHERE Text LIKE 'Eiche%';
SELECT DISTINCT Text FROM Notiz;
.live on
SELECT Id, Menge * 2 AS Doppelt, Name + '!' FROM Notiz WHERE Menge > 2;
SELECT Id, Menge * 2 AS Doppelt FROM Notiz ORDER BY Id;
SELECT Id, Text FROM Notiz WHERE Id < 3;
SELECT Id, UPPER(Text) FROM Notiz;
.save db Gespeichert
.live off
SELECT * FROM Gespeichert;
