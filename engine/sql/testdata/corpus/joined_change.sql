-- UPDATE and DELETE over joined tables: comma joins and JOIN ... ON, SET
-- values read from the other tables, each target row changed once, and
-- outer joins refused.
.table t (k INTEGER, c INTEGER) PRIMARY (k)
.table u (k INTEGER, x INTEGER)
.rows t
1,0
2,0
3,0
4,0
.end
.rows u
1,5
1,5
2,6
3,5
.end
UPDATE t SET c = 1 FROM t, u WHERE t.k = u.k AND u.x = 5;
SELECT * FROM t;
UPDATE t SET c = u.x * 10 FROM t JOIN u ON t.k = u.k WHERE u.x = 6;
SELECT * FROM t;
UPDATE t SET c = 0 FROM t LEFT JOIN u ON t.k = u.k;
DELETE FROM t, u WHERE t.k = u.k AND u.x = 5;
SELECT * FROM t;
DELETE FROM t x, u WHERE x.k = u.k + 3;
SELECT * FROM t;
