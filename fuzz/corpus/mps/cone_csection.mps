NAME cones
ROWS
 N obj
 E c1
COLUMNS
 t obj 1
 u c1 1
 v c1 1
 w obj 0.5
 z obj 0
 s c1 2
RHS
 rhs c1 1
BOUNDS
 FR b u
 FR b v
CSECTION k1 0 QUAD
 t
 u
 v
CSECTION k2 0.0 RQUAD
 w
 z
 s
ENDATA
