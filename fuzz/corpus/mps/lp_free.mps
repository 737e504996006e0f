NAME free_lp
OBJSENSE
    MAX
ROWS
 N obj
 L c1
 G c2
 E c3
COLUMNS
 x obj 3 c1 1
 x c2 2.5e-3
 y obj -1e+10 c1 -4
 y c3 1
 z c2 1 c3 1
RHS
 rhs c1 10 c2 -1.5
 rhs c3 0
RANGES
 rng c2 4 c3 -1
BOUNDS
 UP bnd x 1e30
 BV bnd z
 LO bnd y -5
 UP bnd y -2
ENDATA
