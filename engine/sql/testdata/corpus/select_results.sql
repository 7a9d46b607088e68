-- Results over a small fixture: select lists and names, WHERE, ORDER BY,
-- TOP, live and canned, the dialect, and preparation errors.
.table Artikel (Id INTEGER, Title VARCHAR(20), Qty INTEGER, Price FLOAT) PRIMARY (Id)
.index Artikel ByTitle (Title)
.rows Artikel
3,Stuhl,7,19.5
1,Tisch,2,120
4,Bank,,45.25
2,Regal,5,
.end
SELECT * FROM Artikel;
SELECT Id, Id, Id, Title AS RecordID FROM Artikel WHERE Id < 3;
SELECT Id AS A234567890B234567890C234567890D234567890E234567890F234567890G234567890 FROM Artikel TOP 1;
SELECT '', 7 / 2, 5 / 0, 5 MOD 0, -7 MOD 2 FROM Artikel WHERE Id = 1;
SELECT Id FROM Artikel WHERE NULL = NULL AND 5 <> NULL AND Title LIKE 'St%';
SELECT Id FROM Artikel WHERE Title LIKE 'st%';
SELECT Id, RIGHT('abc' FOR 10) FROM Artikel WHERE 'a' LIKE 'a%%' AND Id = 1;
SELECT Title, Qty FROM Artikel ORDER BY 2 DESC, Title;
SELECT Title FROM Artikel ORDER BY Title TOP 2;
SELECT Title, Price FROM Artikel ORDER BY Price TOP 2;
.live on
SELECT Title, Qty FROM Artikel WHERE Qty > 3;
SELECT Title FROM Artikel ORDER BY Title;
SELECT Title FROM Artikel ORDER BY Title DESC;
.live off
SELECT Id FROM Artikel HAVING Id > 1;
SELECT * AS x FROM Artikel;
SELECT Id, SUM(Qty) FROM Artikel;
SELECT NULL FROM Artikel;
SELECT Id FROM Artikel ORDER BY 0;
SELECT Id FROM Artikel ORDER BY Qty;
SELECT Id FROM Artikel WHERE Id IN (SELECT Id, Title FROM Artikel);
SELECT Id FROM Artikel UNION SELECT Id, Title FROM Artikel;
SELECT Title FROM Artikel GROUP BY Title;
SELECT Id FROM Artikel UNION SELECT Id FROM Artikel;
SELECT Id FROM Artikel WHERE Id IN (SELECT Id FROM Artikel);
SELECT a.Id FROM Artikel a RIGHT JOIN Artikel b ON a.Id = b.Id;
SELECT @@IDENTITY;
