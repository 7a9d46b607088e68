-- INSERT, UPDATE and DELETE over small tables: column lists and values,
-- conversions, NULLs and memos, consecutive deletes, INSERT ... SELECT,
-- @@IDENTITY, LASTAUTOINC() and IDENT_CURRENT(), key violations leaving
-- the table as it was, and the errors of preparation and execution.
.table Artikel (Id INTEGER, Titel VARCHAR(20), Menge INTEGER, Preis FLOAT, Seit DATE) PRIMARY (Id)
.rows Artikel
1,Tisch,2,120,2024-01-05
2,Stuhl,7,19.5,
3,Regal,5,,2023-12-24
.end
CREATE TABLE Notizen (Id AUTOINC, Code CHAR(6) NOT NULL DEFAULT '', Txt VARCHAR(10), Notiz MEMO,
  UNIQUE PRIMARY KEY (Id));
INSERT INTO Artikel VALUES (4, 'Bank', 1, 45.25, '2024-02-29');
INSERT INTO Artikel (Id, Titel) VALUES (5, 'Hocker');
INSERT INTO Artikel (Titel, Id, Menge) VALUES ('Kiste   ', 6, 2.9);
SELECT * FROM Artikel;
INSERT INTO Artikel VALUES (7, 'Zu wenig');
INSERT INTO Artikel (Id, Titel) VALUES (7, 'a', 'b');
INSERT INTO Artikel (Menge) VALUES ('abc');
INSERT INTO Artikel (Seit) VALUES ('abc');
INSERT INTO Artikel (Id, Titel) VALUES (8, 'x' + 1);
INSERT INTO Artikel (Id, Menge) VALUES (8, 3000000000);
INSERT INTO Artikel (Id, Nichts) VALUES (8, 1);
INSERT INTO Artikel (a.Id) VALUES (8);
INSERT INTO Artikel VALUES (1, 'Doppelt', 0, 0, NULL);
SELECT Id FROM Artikel;
UPDATE Artikel SET Menge = Menge + 1, Preis = Preis * 2 WHERE Id <= 2;
UPDATE Artikel a SET Titel = UPPER(a.Titel) WHERE Menge IS NULL;
UPDATE Artikel SET Menge = Id, Id = Menge + 20 WHERE Id = 3;
SELECT Id, Titel, Menge, Preis FROM Artikel;
UPDATE Artikel SET Id = 1 WHERE Id = 2;
UPDATE Artikel SET Titel = NULL, Menge = 3000000000 WHERE Id = 4;
UPDATE Artikel SET Nichts = 1;
UPDATE Artikel SET Artikel.Titel = 'x', Notizen.Txt = 'y' FROM Artikel, Notizen;
SELECT Id, Titel, Menge FROM Artikel;
DELETE FROM Artikel WHERE Menge > 3;
SELECT Id FROM Artikel;
DELETE FROM Artikel a WHERE a.Titel LIKE 'K%';
SELECT Id FROM Artikel;
INSERT INTO Notizen (Code, Txt, Notiz) VALUES ('A', 'eins  ', 'erste Notiz');
SELECT @@IDENTITY;
INSERT INTO Notizen (Txt, Notiz) VALUES ('', NULL);
INSERT INTO Notizen (Code, Txt, Notiz) VALUES ('', 'zwei', NULL);
INSERT INTO Notizen (Code, Txt, Notiz) VALUES ('B  ', '', NULL);
INSERT INTO Notizen (Code, Txt, Notiz) VALUES ('C', 'drei', '');
SELECT @@IDENTITY;
SELECT Id, LASTAUTOINC('Notizen'), IDENT_CURRENT('notizen') FROM Artikel WHERE Id < 3;
INSERT INTO Artikel (Id, Titel) VALUES (LASTAUTOINC('Notizen') + 30, 'Autoinc');
UPDATE Artikel SET Menge = IDENT_CURRENT('Notizen') WHERE Id = LASTAUTOINC('Notizen') + 30;
SELECT Id, Titel, Menge FROM Artikel WHERE Id > 30;
DELETE FROM Artikel WHERE Id = LASTAUTOINC('Notizen') + 30;
SELECT Id FROM Artikel WHERE Id > 30;
SELECT LASTAUTOINC('Fehlt') FROM Artikel;
.live on
SELECT Id, Code, Txt, Notiz FROM Notizen;
SELECT Id, IDENT_CURRENT('Notizen') - Id AS Danach FROM Notizen WHERE Id < LASTAUTOINC('Notizen');
UPDATE Notizen SET Notiz = NULL WHERE Id = 1;
UPDATE Notizen SET Notiz = 'neu' || Code WHERE Id = 2;
UPDATE Notizen SET Notiz = Notiz WHERE Id = 3;
UPDATE Notizen SET Notiz = 'weg', Id = 3 WHERE Id = 2;
SELECT Id, Code, Notiz FROM Notizen;
.live off
INSERT INTO Artikel (SELECT Id + 10, Titel, Menge, Preis, Seit FROM Artikel);
INSERT INTO Artikel (Id, Titel) SELECT Id + 100, Txt FROM Notizen WHERE Id > 1;
INSERT INTO Artikel SELECT 20 - Id, Titel, Menge, Preis, Seit FROM Artikel;
SELECT Id FROM Artikel;
INSERT INTO Artikel SELECT 20 - Id, Titel, Menge, Preis, Seit FROM Artikel COMMIT INTERVAL 1;
SELECT Id, Titel FROM Artikel;
DELETE FROM Artikel;
SELECT Id FROM Artikel;
