-- Tables of the in-memory database by name (also INTO), an encrypted INTO
-- table with its locale, an ORDER BY under a locale, ASC, ORDER BY of a
-- BLOB column, an expression wider than 512, the "Distinct" index and a
-- page size above 4096 of INTO tables, and the TEXTSEARCH notes in plans.
.table Artikel (Id INTEGER, Name VARCHAR(10), Lang VARCHAR(300), Notiz MEMO) PRIMARY (Id)
.rows Artikel
1,Yacht,eins,a
2,xylit,zwei,b
3,Zange,zwei,
.end
CREATE TABLE Memory\Lager (Id INTEGER, Ort VARCHAR(5));
INSERT INTO Memory\Lager VALUES (1, 'Kiel');
INSERT INTO Memory\Lager VALUES (3, 'Bonn');
SELECT * FROM Memory\Lager;
SELECT a.Name, l.Ort FROM Artikel a JOIN Memory\Lager l ON l.Id = a.Id;
SELECT Id, Name INTO Memory\Kopie FROM Artikel WHERE Id > 1;
SELECT * FROM Memory\Kopie;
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
