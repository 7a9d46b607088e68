SELECT ':x', [a:b] /* :y */ FROM "Tab" WHERE Name = :Größe AND x = :[Eckig]
; :