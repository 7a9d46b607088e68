-- The maintenance statements: EXPORT and IMPORT with their text options,
-- EMPTY, OPTIMIZE, VERIFY, REPAIR, UPGRADE, RENAME and DROP, with IF EXISTS
-- and the errors of missing tables, columns and files.
.table Lager (Id INTEGER, Name VARCHAR(10), Menge FLOAT, Datum DATE, Zeit TIME) PRIMARY (Id)
.index Lager ByName (Name)
.rows Lager
1,Schraube,1.5,2024-03-01,08:30:00
2,Mutter,2.25,2024-03-02,12:00:00
3,"Dü,bel",,,
.end
EXPORT TABLE Lager TO "lager.txt";
EXPORT TABLE Lager EXCLUSIVE TO "lager2.txt" DELIMITER ';' WITH HEADERS COLUMNS (Menge, Id, Datum, Zeit)
  DATE 'dd.mm.yyyy' TIME 'hh:nn' DECIMAL ',';
EXPORT TABLE Lager TO "lager3.txt" COLUMNS (Id, Fehlt);
EXPORT TABLE IF EXISTS Fehlt TO "fehlt.txt";
EXPORT TABLE Fehlt TO "fehlt.txt";
EXPORT TABLE Lager TO "kein/ordner/lager.txt";
EMPTY TABLE Lager;
SELECT * FROM Lager;
IMPORT TABLE Lager FROM "lager.txt";
SELECT * FROM Lager;
EMPTY TABLE Lager;
IMPORT TABLE Lager FROM "lager2.txt" DELIMITER ';' WITH HEADERS DATE 'dd.mm.yyyy' TIME 'hh:nn' DECIMAL ',';
SELECT * FROM Lager;
IMPORT TABLE Lager FROM "lager.txt";
IMPORT TABLE Lager FROM "fehlt.txt";
IMPORT TABLE Lager FROM "lager.txt" COLUMNS (Id, Fehlt);
IMPORT TABLE IF EXISTS Fehlt FROM "lager.txt";
OPTIMIZE TABLE Lager ON ByName NOBACKUP;
SELECT * FROM Lager;
OPTIMIZE TABLE Lager;
OPTIMIZE TABLE Lager ON Fehlt;
VERIFY TABLE Lager;
REPAIR TABLE Lager FORCEINDEXREBUILD;
VERIFY TABLE IF EXISTS Fehlt;
UPGRADE TABLE Lager;
UPGRADE TABLE IF EXISTS Fehlt;
RENAME TABLE Lager TO Bestand;
SELECT Id FROM Lager;
SELECT Id FROM Bestand;
RENAME TABLE IF EXISTS Lager TO Bestand2;
RENAME TABLE Bestand TO Bestand;
EMPTY TABLE IF EXISTS Lager;
DROP TABLE Bestand;
DROP TABLE IF EXISTS Bestand;
DROP TABLE Bestand;
