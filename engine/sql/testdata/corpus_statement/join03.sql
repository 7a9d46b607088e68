SELECT * FROM t x, u y, t z WHERE x.a = y.a OR z.c > 1;
