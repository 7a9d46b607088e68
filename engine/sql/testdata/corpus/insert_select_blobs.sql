-- INSERT ... SELECT into MEMO, BLOB and GRAPHIC columns: each value is
-- stored with its content (not its field slot), text into a memo without
-- the padding of its column's width, NULL and empty values as NULL, a
-- value past 64 KiB whole; through *, column lists, WHERE, expressions and
-- CAST, and back out of the copies.
.table S (Id INTEGER, Note MEMO, Bin BLOB, Pic GRAPHIC, V VARCHAR(20)) PRIMARY (Id)
.rows S
1,abc,xyz,GIF89a,abc
2,,,,
3,zweite Zeile,0123456789,pic,v
.end
CREATE TABLE U (Id INTEGER, Note MEMO, Bin BLOB, Pic GRAPHIC, V VARCHAR(20), PRIMARY KEY (Id));
INSERT INTO U SELECT * FROM S;
INSERT INTO U (Id, Note) SELECT Id + 10, V FROM S;
INSERT INTO U (Id, Note, Bin) SELECT Id + 20, Note || '', Note FROM S WHERE Note = 'abc' OR Id = 2;
INSERT INTO U (Id, Note, Pic) SELECT Id + 30, CAST(V AS VARCHAR(50)), Bin FROM S;
INSERT INTO U (Id, Bin, Pic) SELECT Id + 40, Pic, Note FROM S WHERE Id = 3;
SELECT Id, Note, LENGTH(Note), Note = 'abc', Bin, Pic FROM U;
-- A memo past 64 KiB: 131,072 bytes.
UPDATE S SET Note = REPEAT('abcd' FOR 32768) WHERE Id = 3;
DELETE FROM U;
INSERT INTO U (Id, Note, Bin) SELECT Id, Note, Note FROM S WHERE Id = 3;
SELECT U.Id, LENGTH(U.Note), SUBSTRING(U.Note FROM 131069 FOR 4), U.Note = S.Note FROM U, S
  WHERE U.Id = S.Id;
SELECT Bin FROM U;
