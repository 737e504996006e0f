min x
st
 c1: x + - >= 1
end
