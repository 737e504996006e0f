maximize obj: - [ x ^ 2 + 4 x * y ]/2 end
