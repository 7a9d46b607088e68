-- A fixture, results live and canned, a plan, and errors with their script
-- positions.
.table Artikel (Id INTEGER, Title VARCHAR(20), Qty INTEGER, Price FLOAT) PRIMARY (Id)
.index Artikel ByTitle NOCASE (Title)
.rows Artikel
3,Stuhl,7,19.5
1,Tisch,2,120
4,Bank,,45.25
2,"Regal, groß",5,
.end
SELECT * FROM Artikel;
.live on
.plan on
SELECT Title, Qty FROM Artikel WHERE Qty > 3;
.plan off
.live off
SELECT Id, Qty, Qty * 2 AS Doppelt, 7 / 2, 5 / 0 FROM Artikel ORDER BY Qty DESC TOP 3;
SELECT Id, Qty * 2 AS Doppelt FROM Artikel ORDER BY Qty;
SELECT Title FROM Artikel
  WHERE Price > 20 ORDER BY Title; SELECT Preis FROM Artikel;
SELECT * FROM Artikel RANGE 1;
SELECT COUNT(*) FROM Artikel;
