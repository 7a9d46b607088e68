-- Parameters through .params over re-executions (a memo among them, NULL,
-- a value that does not convert), an INTO table with .describe (its
-- primary key from ORDER BY, NOCASE, the record ID), the result of a join
-- INTO a table, and .describe of a missing table.
.table Artikel (Id INTEGER, Title VARCHAR(20), Qty SMALLINT, Notiz MEMO, Preis FLOAT) PRIMARY (Id)
.index Artikel ByTitle NOCASE (Title DESC)
.table Lager (Id INTEGER, Ort VARCHAR(10))
.rows Artikel
1,Tisch,2,Eiche,10.5
2,Stuhl,5,,3
3,Bank,9,lang,7.25
.end
.rows Lager
1,Kiel
3,Bremen
.end
.params INTEGER 1, VARCHAR(20) 'Bank', MEMO 'Eiche'
SELECT Id FROM Artikel WHERE Id > ? OR Title = ? OR Notiz = ?;
.params INTEGER 2, VARCHAR(20) 'Tisch', MEMO 'lang'
SELECT Id FROM Artikel WHERE Id > ? OR Title = ? OR Notiz = ?;
.params SMALLINT NULL, FLOAT 7.25
SELECT Id FROM Artikel WHERE Qty = ? OR Preis = ?;
.params VARCHAR(10) 'Kiel'
SELECT a.Title, l.Ort FROM Artikel a JOIN Lager l ON a.Id = l.Id AND l.Ort <> ?;
SELECT Id, Title, Notiz INTO Kopie FROM Artikel ORDER BY Title DESC NOCASE;
.describe Kopie
SELECT a.Title, l.Ort INTO Verbund FROM Artikel a LEFT JOIN Lager l ON a.Id = l.Id;
.describe Verbund
SELECT * FROM Verbund;
.describe Fehlt
