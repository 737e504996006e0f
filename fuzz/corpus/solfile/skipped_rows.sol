CONSTRAINTS
H
* comment

0 obj BS 9
0 zz BS 1
1 c2 BS 1x
VARIABLES
H
	
0 x1 BS
