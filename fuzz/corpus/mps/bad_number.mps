NAME bad
ROWS
 N obj
 L c1
COLUMNS
 x obj 1.0e c1 1
RHS
 rhs c1 nan1
ENDATA
