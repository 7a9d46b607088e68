-- Cases the other scripts leave out: table options after the last column's
-- comma, aggregates over NULL-led and all-NULL values, the watch
-- application's parameter forms, INSERT ... SELECT * with COMMIT INTERVAL,
-- and an IMPORT of a file with more columns than the table.
CREATE TABLE Opt1 (a INTEGER, BLOB BLOCK SIZE 1024);
.describe Opt1
CREATE TABLE Opt2 (a INTEGER, LOCALE CODE 0);
CREATE TABLE Opt3 (a INTEGER, ENCRYPTED WITH 'geheim');
CREATE TABLE Opt4 (a INTEGER, USER MAJOR VERSION 2);
.describe Opt4
CREATE TABLE Opt5 (a INTEGER, LAST AUTOINC 5);
.table Werte (Id INTEGER, Gruppe VARCHAR(5), Zahl INTEGER, Wert FLOAT, Name VARCHAR(10)) PRIMARY (Id)
.index Werte ByZahl (Zahl)
.rows Werte
1,a,,2.5,
2,a,,2.5,b
3,a,,2.5,c
4,b,,,
5,c,,1.5,x
.end
SELECT MIN(Zahl), MAX(Zahl), COUNT(Zahl) FROM Werte;
UPDATE Werte SET Zahl = -Id WHERE Gruppe = 'a' AND Id > 1;
SELECT Gruppe, MAX(Zahl), COUNT(Zahl), STDDEV(Wert), LIST(Name) FROM Werte GROUP BY Gruppe;
UPDATE Werte SET Zahl = NULL;
SELECT Gruppe, COUNT(Zahl), COUNT(*) FROM Werte GROUP BY Gruppe;
.params VARCHAR(5) 'c'
UPDATE Werte SET Name = NULL WHERE Gruppe = ?;
.params VARCHAR(5) 'b'
DELETE FROM Werte WHERE Gruppe = ?;
.params INTEGER 6, VARCHAR(10) 'neu'
INSERT INTO Werte (Id, Name) VALUES (?, ?);
SELECT Id, Gruppe, Name FROM Werte;
CREATE TABLE Kopie (Id INTEGER, Gruppe VARCHAR(5), Zahl INTEGER, Wert FLOAT, Name VARCHAR(10));
INSERT INTO Kopie SELECT * FROM Werte COMMIT INTERVAL 100;
INSERT INTO Kopie SELECT * FROM Kopie;
SELECT Id, Name FROM Kopie;
EXPORT TABLE Werte TO "werte.txt";
CREATE TABLE Schmal (Id INTEGER, Gruppe VARCHAR(5));
IMPORT TABLE Schmal FROM "werte.txt";
SELECT * FROM Schmal;
