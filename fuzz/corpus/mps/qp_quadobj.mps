NAME qp
ROWS
 N obj
 G c1
COLUMNS
 x obj 1 c1 1
 y obj -1 c1 1
RHS
 rhs c1 1
BOUNDS
 LO b x -1
 UP b y 3
QUADOBJ
 x x 2
 x y -0.5
 y y 1
ENDATA
