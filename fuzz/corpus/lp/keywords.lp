min
SUBJECT
 TO "my con: end": "a b" + "st" >= 1
 c2 : x - y
 St r:: 2 <= x + y <= 4 end
