min obj: [ - x ^ 2 ] + [ y ^ 2 ] st c1: [ x ^ 2 ] <= 1 q: 3 x + [ y * z ] >= 1 - x <= 2 end
