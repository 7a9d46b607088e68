-- Tables of the in-memory database by name: created, filled, read, joined
-- and written by INTO (on a server: the client's own in-memory database,
-- in every statement).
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
