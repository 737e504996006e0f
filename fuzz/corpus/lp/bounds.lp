min bounds a = -3 -2 <= b b2 <= -2 -1 <= c <= 4 4 >= d >= -1 e <= +inf -inf <= h <= 4 -inf <= k "q n" FREE 7 >= l end
