-- Results saved as tables: a live result through its filter with its
-- column names and the driver's indexes (read back in the copied ByTitle
-- index), a canned one keyed on its order, into the database folder and
-- into Memory; a folder that does not exist; .save without a table name.
.table Artikel (Id INTEGER, Title VARCHAR(20), Qty INTEGER) PRIMARY (Id)
.index Artikel ByTitle (Title)
.rows Artikel
3,Stuhl,7
1,Tisch,2
4,Bank,9
2,Regal,5
.end
.live on
SELECT Title AS Name, Id FROM Artikel WHERE Qty > 4;
.save db Lebend
SELECT * FROM Lebend;
SELECT Name FROM Lebend ORDER BY Name;
.live off
SELECT Qty, Title FROM Artikel ORDER BY Qty DESC;
.save Memory Sortiert
SELECT * FROM "Memory\Sortiert";
.save fehlt Sortiert
.save db
