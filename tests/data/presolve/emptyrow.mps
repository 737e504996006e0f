* With x1 = 1 and x2 = 2 fixed, x1 + x2 <= 4 is empty and goes.
* Optimum 1 + 2 + x3 = 1: 4.
NAME          EMPTYROW
ROWS
 N  OBJ
 L  R1
 G  R2
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X2        OBJ       1.0          R1        1.0
    X3        OBJ       1.0          R2        1.0
    X4        OBJ       2.0          R2        1.0
RHS
    RHS       R1        4.0          R2        1.0
BOUNDS
 FX BND       X1        1.0
 FX BND       X2        2.0
ENDATA
