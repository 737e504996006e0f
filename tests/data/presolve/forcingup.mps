* x1 + x2 <= 0 over x >= 0 forces both to 0; then x3 >= 1 comes from the
* second row. Optimum 1.
NAME          FORCINGUP
ROWS
 N  OBJ
 L  R1
 G  R2
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X1        R2        1.0
    X2        OBJ      -1.0          R1        1.0
    X2        R2        1.0
    X3        OBJ       1.0          R2        1.0
RHS
    RHS       R1        0.0          R2        1.0
ENDATA
