-- UPDATE and DELETE over joined tables: comma joins and JOIN ... ON, SET
-- values read from the other tables, each target row changed once, LEFT
-- OUTER joins (every target row, the missing side NULL), RIGHT OUTER joins
-- refused (the target is always read first), IN and NOT IN sub-selects, and
-- the plan of a joined UPDATE.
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
UPDATE t SET c = u.x FROM t LEFT JOIN u ON t.k = u.k AND u.x = 6;
SELECT * FROM t;
UPDATE t SET c = 1 FROM t RIGHT JOIN u ON t.k = u.k;
UPDATE t SET c = 7 WHERE k IN (SELECT k FROM u WHERE x = 5);
SELECT * FROM t;
DELETE FROM t x, u WHERE x.k = u.k + 3;
SELECT * FROM t;
DELETE FROM t WHERE k NOT IN (SELECT k FROM u WHERE x = 5);
SELECT * FROM t;
.plan on
UPDATE t SET c = u.x FROM t, u WHERE t.k = u.k AND u.x > 4;
.plan off
SELECT * FROM t;
DELETE FROM t, u WHERE t.k = u.k AND u.x = 5;
SELECT * FROM t;
