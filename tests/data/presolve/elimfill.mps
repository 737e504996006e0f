* The free column x0 (three rows) is substituted out through the equality R0:
* x0 = 4 - x1 - x2 turns R1 into -x1 - x2 - x3 >= -3 and R2 into -x1 + x3 <= 6
* (x2 cancels), and the objective into 4 + x1 + 2 x2 + x3. Optimum 4 at x0 = 4.
NAME          ELIMFILL
ROWS
 N  OBJ
 E  R0
 G  R1
 L  R2
COLUMNS
    X0        OBJ       1.0          R0        1.0
    X0        R1        1.0          R2        1.0
    X1        OBJ       2.0          R0        1.0
    X2        OBJ       3.0          R0        1.0
    X2        R2        1.0
    X3        OBJ       1.0          R1        -1.0
    X3        R2        1.0
RHS
    RHS       R0        4.0          R1        1.0
    RHS       R2        10.0
BOUNDS
 FR BND       X0
 UP BND       X1        5.0
ENDATA
