SELECT t.a, u.d FROM t LEFT OUTER JOIN u ON t.a = u.a AND t.b = u.d;
