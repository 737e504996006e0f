min st r1:: 1 <= x + y <= 4 r2:: 4 >= x + y >= 1 r3:: -inf <= x c3: x + y <= +inf c4: - x =< -2 c5: x = -3 end
