* A small problem with every section of a linear mixed-integer file, in
* fixed columns: names with blanks, two vectors in RHS and in BOUNDS.
NAME          FULL TEST
OBJSENSE
    MAX
ROWS
 N  COST
 L  LIM1
 G  LIM 2
 E  MYEQN
 N  SPARE
COLUMNS
    X1        COST               1.0   LIM1               1.0
    X1        LIM 2              1.0
    MARKER    'MARKER'                 'INTORG'
    X2        COST               2.0   LIM1               1.0
    X2        MYEQN             -1.0   LIM1               2.0
    MARKER    'MARKER'                 'INTEND'
    X3        COST              -1.0   MYEQN              1.0
    X3        SPARE              9.0
    X4        COST               1.5   LIM 2              1.0
RHS
    RHS       COST              -2.5   LIM1               4.0
    RHS       LIM 2              1.0   MYEQN              7.0
    OTHER     LIM1              99.0
RANGES
    RNG       LIM1               2.5   MYEQN             -3.0
BOUNDS
 UP BND       X1                 4.0
 MI BND       X3
 UP BND       X3                 8.0
 FR BND       X4
 LO OTHER     X2                 5.0
ENDATA
