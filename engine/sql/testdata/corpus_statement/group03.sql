SELECT u.d, COUNT(t.a) FROM u LEFT JOIN t ON u.a = t.a GROUP BY 1;
