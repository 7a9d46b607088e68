-- Tables of the in-memory database by name: created, filled, read, joined
-- and written by INTO (a client of the server keeps no in-memory table
-- between statements, so the remote run leaves this script out).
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
