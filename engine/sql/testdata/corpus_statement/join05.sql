SELECT x.a FROM t x JOIN t y ON x.b = UPPER(y.b) LEFT JOIN u ON y.a BETWEEN u.a AND x.a;
