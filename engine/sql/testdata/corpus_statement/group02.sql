SELECT COUNT(a), MAX(c) FROM t, u WHERE t.a = u.a;
