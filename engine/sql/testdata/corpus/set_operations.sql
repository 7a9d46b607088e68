-- UNION, INTERSECT and EXCEPT: a duplicate of the first query removed by
-- UNION, a UNION ALL chain, INTERSECT [ALL] and EXCEPT [ALL] counting rows,
-- left-to-right chains, float values merged into an integer column (cut
-- toward zero), ORDER BY and TOP over the merged rows, NULLs matching,
-- memos with ALL, the refusals at preparation, a value out of its column's
-- range at execution and the plans.
.table a (k INTEGER, s VARCHAR(5), m MEMO)
.rows a
1,x,one
1,x,one
2,y,two
3,z,three
.end
.table b (k INTEGER, f FLOAT, s VARCHAR(10), m MEMO)
.rows b
1,2.9,x,one
3,-2.9,z,other
3,4.5,z,three
5,,w,five
.end
.table c (k INTEGER)
.rows c
1
1
1
2
.end
SELECT k, s FROM a UNION SELECT k, s FROM b;
SELECT k, s FROM a UNION ALL SELECT k, s FROM b UNION ALL SELECT k, s FROM a;
SELECT k FROM a UNION SELECT f FROM b ORDER BY 1;
SELECT k, s FROM a INTERSECT SELECT k, s FROM b;
SELECT k FROM c INTERSECT ALL SELECT k FROM a;
SELECT k FROM c INTERSECT SELECT k FROM a;
SELECT k FROM c EXCEPT ALL SELECT k FROM b;
SELECT k FROM c EXCEPT SELECT k FROM b;
SELECT k FROM a UNION SELECT k FROM b EXCEPT SELECT k FROM c;
SELECT k FROM a EXCEPT SELECT k FROM c UNION SELECT k FROM b;
SELECT k FROM a INTERSECT SELECT k FROM b INTERSECT SELECT k FROM c;
SELECT k FROM a UNION ALL SELECT k FROM b UNION ALL SELECT k FROM c ORDER BY 1 TOP 5;
SELECT k FROM c UNION ALL SELECT k FROM b ORDER BY k DESC TOP 3;
SELECT f FROM b UNION SELECT f FROM b WHERE f IS NULL;
SELECT k, m FROM a INTERSECT ALL SELECT k, m FROM b;
SELECT k, m FROM a INTERSECT ALL SELECT k, m FROM b WHERE f < 0;
SELECT k, m FROM a EXCEPT ALL SELECT k, m FROM b WHERE f < 0;
SELECT k, m FROM a EXCEPT ALL SELECT k, m FROM b;
SELECT k FROM a INTERSECT ALL SELECT k FROM b WHERE k = 1;
SELECT k, s FROM a INTERSECT SELECT k, 'x' FROM b;
SELECT k, m FROM a UNION ALL SELECT k, m FROM b ORDER BY 1;
SELECT DISTINCT k FROM c UNION ALL SELECT k FROM c;
SELECT k, m FROM a UNION SELECT k, m FROM b;
SELECT k FROM a UNION SELECT k, s FROM b;
SELECT k FROM a UNION SELECT s FROM b;
SELECT m FROM a UNION ALL SELECT s FROM b;
.table d (s SMALLINT)
.rows d
1
.end
SELECT s FROM d UNION SELECT k * 20000 FROM c;
SELECT s FROM d UNION SELECT k FROM c;
.plan on
SELECT k FROM a UNION SELECT k FROM b WHERE k > 2 ORDER BY 1;
.plan off
