min x + y + z + w bounds x free y >= -3 z <= 0.5 w = 3 binaries x y z w u general g gen x end
