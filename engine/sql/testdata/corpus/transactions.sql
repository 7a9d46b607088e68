-- START TRANSACTION, COMMIT and ROLLBACK around data changes, the errors of
-- a transaction in the wrong state, and the implicit transaction of a
-- failing UPDATE with and without COMMIT INTERVAL.
.table Konto (Id INTEGER, Stand INTEGER) PRIMARY (Id)
.table Buchung (Nr INTEGER, Betrag INTEGER) PRIMARY (Nr)
.rows Konto
1,100
2,200
3,300
4,400
.end
COMMIT;
ROLLBACK WORK;
START TRANSACTION;
START TRANSACTION;
UPDATE Konto SET Stand = Stand + 1;
DELETE FROM Konto WHERE Id = 2;
SELECT * FROM Konto;
ROLLBACK;
SELECT * FROM Konto;
START TRANSACTION WITH Konto, Buchung;
INSERT INTO Buchung VALUES (1, 50);
UPDATE Konto SET Stand = Stand - 50 WHERE Id = 1;
COMMIT WORK FLUSH;
SELECT * FROM Konto;
SELECT * FROM Buchung;
START TRANSACTION WITH Fehlt;
UPDATE Konto SET Id = 10 - Id * 3;
SELECT * FROM Konto;
UPDATE Konto SET Id = 10 - Id * 3 COMMIT INTERVAL 1;
SELECT * FROM Konto;
UPDATE Konto SET Stand = 0 COMMIT INTERVAL 2 FLUSH;
SELECT * FROM Konto;
