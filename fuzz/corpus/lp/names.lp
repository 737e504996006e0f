min x.1 + a/b + p(2) + x1e5 + 2x + 3E-2 z end
