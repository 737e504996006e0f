* x1 = 2 turns x1 + x2 >= 5 into the singleton x2 >= 3.
* Optimum x1 = 2, x2 = 3, x3 = 0: 2 + 3 = 5.
NAME          CHAIN
ROWS
 N  OBJ
 E  R1
 G  R2
 L  R3
COLUMNS
    X1        OBJ       1.0          R1        1.0
    X1        R2        1.0
    X2        OBJ       1.0          R2        1.0
    X2        R3        1.0
    X3        OBJ       1.0          R3        1.0
RHS
    RHS       R1        2.0          R2        5.0
    RHS       R3       10.0
ENDATA
