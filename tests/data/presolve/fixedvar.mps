* x3 = 2 leaves x1 + x2 >= 3. Optimum x1 = 3: 3 + 2 = 5.
NAME          FIXEDVAR
ROWS
 N  OBJ
 G  R1
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X2        OBJ       2.0          R1        1.0
    X3        OBJ       1.0          R1        1.0
RHS
    RHS       R1        5.0
BOUNDS
 FX BND       X3        2.0
ENDATA
