SELECT t.a, u.d FROM t JOIN u ON t.a = u.a AND u.d = 'x';
