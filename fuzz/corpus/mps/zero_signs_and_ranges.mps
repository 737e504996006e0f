NAME          SIGNS
ROWS
 N  obj
 G  g1
 E  e1
COLUMNS
    x         obj       -0             g1        1
    x         e1        1
    y         obj       2              e1        1
RHS
    rhs       g1        -0             e1        0.004247414632384967
RANGES
    rng       e1        -0.341498576905509
BOUNDS
 LO bnd       x         -0
 FX bnd       y         -0
ENDATA
