-- DISTINCT: duplicates dropped (the first row of each kept), with ORDER BY,
-- with TOP (counting distinct rows), the row limit counting candidate rows
-- (--max-rows 0 and 5), its plan, and a BLOB column refused.
.table t (a INTEGER, b VARCHAR(5), m MEMO)
.rows t
1,x,
2,y,
1,x,
3,x,
1,x,
2,y,
.end
SELECT DISTINCT a, b FROM t;
SELECT DISTINCT b FROM t ORDER BY b DESC;
SELECT DISTINCT b FROM t TOP 1;
SELECT DISTINCT a FROM t ORDER BY a TOP 2;
.maxrows 0
SELECT DISTINCT a FROM t;
.maxrows 5
SELECT DISTINCT a, b FROM t;
.maxrows -1
.plan on
SELECT DISTINCT b FROM t ORDER BY b NOCASE;
.plan off
SELECT DISTINCT a, m FROM t;
SELECT DISTINCT * FROM t;
