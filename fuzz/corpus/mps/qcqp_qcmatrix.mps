NAME qc
ROWS
 N obj
 L q1
COLUMNS
 x obj 1 q1 1
 y obj 1
RHS
 rhs q1 4
QCMATRIX q1
 x x 1
 x y 0.5
 y x 0.5
 y y 2
ENDATA
