-- Plans: a live result ordered by the primary and by a secondary index, a
-- canned one ordered by a case-sensitive and a case-insensitive temporary
-- index, TOP read in an existing index, WHERE with the NOT note, SELECT
-- @@IDENTITY, entries wrapped at a blank, a comma and a hyphen, and a
-- failing statement (no plan). The seconds are masked.
.table Artikel (Id INTEGER, Title VARCHAR(20), Qty INTEGER) PRIMARY (Id)
.index Artikel ByTitle (Title)
.rows Artikel
3,Stuhl,7
1,Tisch,2
4,Bank,9
2,Regal,5
.end
.plan on
.live on
SELECT * FROM Artikel;
SELECT Title FROM Artikel a WHERE Title = 'Bank' OR NOT Qty > 4 ORDER BY Title;
.live off
SELECT Title, Qty FROM Artikel ORDER BY Qty DESC, Title;
SELECT Title FROM Artikel ORDER BY Title NOCASE;
SELECT Title FROM Artikel ORDER BY Title TOP 2;
SELECT @@IDENTITY;
SELECT Id,Title,Qty,Id,Title,Qty,Id,Title,Qty,Id,Title,Qty,Id,Title,Qty,Id,Title,Qty FROM Artikel WHERE Id = 1;
SELECT Id FROM Artikel WHERE Title <> 'ein-sehr-langer-Text-ohne-Leerzeichen-der-an-den-Bindestrichen-umbricht';
SELECT Nichts FROM Artikel;
