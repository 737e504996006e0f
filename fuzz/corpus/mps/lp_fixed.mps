NAME          TESTLP
ROWS
 N  COST
 L  LIM1
 G  LIM2
 E  MYEQN
 L  R4
COLUMNS
    X1        COST      1.0            LIM1      1.0
    X1        LIM2      1.0
    X2        COST      2.0            LIM1      1.0
    X2        MYEQN     -1.0
    X3        COST      -1.0           MYEQN     1.0
    X3        R4        0.25
RHS
    RHS       COST      -7.5
    RHS       LIM1      4.0            LIM2      1.0
    RHS       MYEQN     7.0            R4        3.0
RANGES
    RNG       LIM1      2.5            MYEQN     -2.0
    RNG       R4        1.5
BOUNDS
 UP BND       X1        4.0
 MI BND       X2
 UP BND       X2        1.0
 FX BND       X3        0.1
ENDATA
