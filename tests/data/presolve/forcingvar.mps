* x1 costs nothing and sits in two >= rows whose duals are at least 0: a
* forcing variable. The rows go with it, then x2 and x3 are empty. min
* x2 + x3 over x1 + x2 >= 1, x1 + x3 >= 1: x1 = 1. Optimum 0.
NAME          FORCINGVAR
ROWS
 N  OBJ
 G  R1
 G  R2
COLUMNS
    X1        R1        1.0          R2        1.0
    X2        OBJ       1.0          R1        1.0
    X3        OBJ       1.0          R2        1.0
RHS
    RHS       R1        1.0          R2        1.0
ENDATA
