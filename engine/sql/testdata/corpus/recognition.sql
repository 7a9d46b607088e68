-- Statement recognition: every expected-keyword error, the first error of
-- the statements after SELECT, and positions in the script.
GRANT ALL;
CREATE VIEW v;
CREATE;
DROP VIEW v;
ALTER INDEX i;
RENAME x;
START WORK;
insert into t;
CREATE UNIQUE INDEX i ON t (a);
DROP INDEX t.i;
ROLLBACK;
COMMIT;
(INSERT INTO t);
select a from t where;
