minimize obj: 3 x - 5 + 2 end
