-- An encrypted INTO table with its locale, an ORDER BY under a locale, ASC,
-- ORDER BY of a BLOB column, an expression wider than 512, the "Distinct"
-- index and a page size above 4096 of INTO tables, the TEXTSEARCH notes in
-- plans, and INTERSECT's hidden mark column (left NULL) in an INTO table.
.table Artikel (Id INTEGER, Name VARCHAR(10), Lang VARCHAR(300), Notiz MEMO) PRIMARY (Id)
.rows Artikel
1,Yacht,eins,a
2,xylit,zwei,b
3,Zange,zwei,
.end
SELECT Id, Name INTO Geheim FROM Artikel LOCALE CODE 1031 ENCRYPTED WITH 'geheim';
.describe Geheim
SELECT Name FROM Artikel ORDER BY Name ASC;
SELECT Name FROM Artikel ORDER BY Name LOCALE CODE 1031;
SELECT Id, Notiz FROM Artikel ORDER BY 2;
SELECT Id, Notiz FROM Artikel ORDER BY Notiz;
SELECT Id, Lang || Lang FROM Artikel;
SELECT DISTINCT Lang INTO Einmal FROM Artikel;
.describe Einmal
SELECT Id, Lang INTO Sortiert FROM Artikel ORDER BY Lang DESC;
.describe Sortiert
CREATE TABLE Texte (Id INTEGER PRIMARY KEY, Inhalt VARCHAR(40), TEXT INDEX (Inhalt));
INSERT INTO Texte VALUES (1, 'rote Kiste');
INSERT INTO Texte VALUES (3, 'rote Tasche');
.plan on
SELECT Id FROM Texte WHERE TEXTSEARCH('rote' IN Inhalt);
SELECT a.Id, t.Inhalt FROM Artikel a LEFT JOIN Texte t ON t.Id = a.Id AND TEXTSEARCH('Kiste' IN t.Inhalt);
.plan off
SELECT Id, Name INTO Schnitt FROM Artikel INTERSECT SELECT Id, Name FROM Artikel WHERE Id > 1;
.describe Schnitt
SELECT * FROM Schnitt;
