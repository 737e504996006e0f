NAME bad
ROWS
 N obj
 X c1
 L c2
COLUMNS
 x nosuchrow 1
RHS
 rhs c9 1
BOUNDS
 ZZ b x 1
 UP b nosuchvar 2
CSECTION k 0 CUBE
 x
QUADOBJ
 x nosuchvar 1
