* x1 has only <= rows with nonnegative duals' bound 0 and a positive cost:
* dominated, fixed at its lower bound 0. Then min x2 + x3 over x2 >= 1
* (row 1) and x3 >= 2 (row 2). Optimum 3.
NAME          DOMINATED
ROWS
 N  OBJ
 L  R1
 L  R2
 G  R3
 G  R4
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X1        R2        1.0
    X2        OBJ       1.0          R1        1.0
    X2        R3        1.0
    X3        OBJ       1.0          R2        1.0
    X3        R4        1.0
RHS
    RHS       R1        10.0         R2        10.0
    RHS       R3        1.0          R4        2.0
ENDATA
