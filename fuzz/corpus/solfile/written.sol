NAME                : 
PROBLEM STATUS      : UNKNOWN
SOLUTION STATUS     : UNKNOWN
OBJECTIVE NAME      : obj
PRIMAL OBJECTIVE    : 1.00000000e+00    
DUAL OBJECTIVE      : 1.00000000e+00    

CONSTRAINTS
INDEX      NAME           AT ACTIVITY                 LOWER LIMIT        UPPER LIMIT        DUAL LOWER               DUAL UPPER              
0          c1             LL 1.00000000000000e+00     1.00000000e+00     NONE               1.00000000000000e+00     0.00000000000000e+00    
1          c2             BS 5.00000000000000e-01     -1.00000000e+00    2.00000000e+00     0.00000000000000e+00     0.00000000000000e+00    

VARIABLES
INDEX      NAME           AT ACTIVITY                 LOWER LIMIT        UPPER LIMIT        DUAL LOWER               DUAL UPPER              
0          x1             BS 5.00000000000000e-01     NONE               NONE               0.00000000000000e+00     0.00000000000000e+00    
1          x2             SB 5.00000000000000e-01     0.00000000e+00     NONE               0.00000000000000e+00     0.00000000000000e+00    
2          x3             EQ 3.00000000000000e+00     3.00000000e+00     3.00000000e+00     1.25000000000000e+00     -2.50000000000000e-01   
