// Reformulations of the cones of the mixed-integer problem model: rotated
// cones as quadratic ones, quadratic cones split into three-member rotated
// cones tied by rows, and the perspective form of switched-off squares.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

// The rotated cone (x0, x1, x2..xk) at position k becomes the quadratic cone
// (p, q, x2..xk) with p = (x0 + x1)/sqrt 2 and q = (x0 - x1)/sqrt 2 as rows.
int32_t prob_rquadtoquad(mem *m, prob *p, int32_t k);
// The quadratic cone (x0, x1..xk) at position k becomes the rotated cones
// (w_i, t_i, x_i) with the rows t_i = x0 and sum w_i <= x0 / 2.
int32_t prob_splitcone(mem *m, prob *p, int32_t k);
// The cone reformulations of the presolve: every rotated cone of four members
// or more becomes a quadratic one, then every quadratic cone of four members or
// more is split; each walk goes from the last cone to the first and does not
// visit the cones it appends.
int32_t prob_reformulatecones(mem *m, prob *p);
// Rotated cones 2 f w >= x^2 with f fixed and x switched off by a binary y
// become 2 z w >= x^2 with the new variable z = f y.
int32_t prob_perspective(mem *m, const set *s, prob *p);
