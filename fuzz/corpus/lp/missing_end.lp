min st c1:: 2 <= x + y >= 1 end
