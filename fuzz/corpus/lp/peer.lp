\ Created by a peer
\* Problem: P *\

Minimize
 obj: + 171 C157 -0.5 C158

Subject To
 R114: + C157 + C158 <= 1

Bounds
 -0 <= C157 <= 1
 C158 >= -Inf

Generals
 C157

End
