MAXIMIZE obj: x + 2 y subject to c1: x + y <= 4 bounds x <= 3 end
