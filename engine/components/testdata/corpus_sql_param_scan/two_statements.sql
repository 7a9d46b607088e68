SELECT * FROM T WHERE Id = :Id;
DELETE FROM T WHERE N = :"Mit Blank" -- :kein
