* 2 x1 >= 2 and x1 >= 0.5: the first gives the bound, the second goes.
* Optimum 3.
NAME          SINGLETONS
ROWS
 N  OBJ
 G  R1
 G  R2
 G  R3
COLUMNS
    X1        OBJ       1.0          R1        2.0
    X1        R2        1.0          R3        1.0
    X2        OBJ       1.0          R3        1.0
RHS
    RHS       R1        2.0          R2        0.5
    RHS       R3        3.0
ENDATA
