-- The statement forms the watch application's creation scripts and
-- queries use: CHAR(n) NOT NULL DEFAULT '', MEMO COMPRESS n, UNIQUE PRIMARY
-- KEY (Id) COMPRESS FULL, USER MAJOR/MINOR VERSION, CREATE INDEX ...
-- COMPRESS FULL, and the UPDATE ... SET c=NULL and DELETE forms.
CREATE TABLE Watcher (
Id CHAR(38) NOT NULL DEFAULT '',
ItemId CHAR(19) NOT NULL DEFAULT '',
Title CHAR(80),
BidCount INTEGER,
Shop BOOLEAN,
CurrentPrice FLOAT,
Art SMALLINT,
EndTime TIMESTAMP,
WatcherCatId CHAR(38),
Bemerk MEMO COMPRESS 6,
UNIQUE PRIMARY KEY (Id) COMPRESS FULL
USER MAJOR VERSION 3
USER MINOR VERSION 0
);
CREATE INDEX WatcherCatId ON Watcher (WatcherCatId) COMPRESS FULL;
CREATE INDEX ItemId ON Watcher (ItemId) COMPRESS FULL;
.describe Watcher
CREATE TABLE Descr (Id CHAR(38), WatcherId CHAR(38), Descr MEMO COMPRESS 9, UNIQUE PRIMARY KEY (Id) COMPRESS FULL);
CREATE INDEX WatcherId ON Descr (WatcherId) COMPRESS FULL;
.describe Descr
INSERT INTO Watcher (Id, ItemId, Title, BidCount, Shop, CurrentPrice, EndTime, WatcherCatId, Bemerk)
  VALUES ('{A}', '110', 'Uhr', 3, FALSE, 12.5, '2026-12-24 18:00:00', '{K1}', 'Zeile 1' + #13 + #10 + 'Zeile 2');
INSERT INTO Watcher (Id, ItemId, Title, WatcherCatId) VALUES ('{B}', '111', 'Lampe', '{K1}');
INSERT INTO Watcher (Id, ItemId, Title) VALUES ('{C}', '112', 'Tisch');
INSERT INTO Descr VALUES ('{D1}', '{A}', '<p>Beschreibung</p>');
INSERT INTO Descr VALUES ('{D2}', '{B}', NULL);
UPDATE Watcher
SET WatcherCatId=NULL
WHERE WatchercatId='{K1}';
.live on
SELECT Id, ItemId, Title, BidCount, Shop, CurrentPrice, EndTime, WatcherCatId, Bemerk FROM Watcher;
SELECT Id FROM Watcher WHERE (EndTime<='2027-01-01 00:00:00' OR EndTime IS NULL) AND ItemId IN ('110', '112');
.live off
DELETE FROM Descr
WHERE WatcherId='{A}';
SELECT Id, WatcherId FROM Descr;
