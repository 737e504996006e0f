NAME          QPFIX
ROWS
 N  OBJ
 G  C1
COLUMNS
    X         OBJ       1              C1        1
    Y         OBJ       -1             C1        1
RHS
    RHS       C1        1
BOUNDS
 LO B         X         -1
 UP B         Y         3
QUADOBJ
    X         X         2
    X         Y         -0.5
    Y         Y         1
CSECTION      K1        0.0            QUAD
    X
    Y
ENDATA
