* Nothing to reduce: min -x1 - x2 with x1 + 2 x2 <= 4, 3 x1 + x2 <= 6 over
* x >= 0. Optimum at x1 = 8/5, x2 = 6/5: -14/5.
NAME          UNTOUCHED
ROWS
 N  OBJ
 L  R1
 L  R2
COLUMNS
    X1        OBJ      -1.0          R1        1.0
    X1        R2        3.0
    X2        OBJ      -1.0          R1        2.0
    X2        R2        1.0
RHS
    RHS       R1        4.0          R2        6.0
ENDATA
