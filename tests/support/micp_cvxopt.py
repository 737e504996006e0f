#!/usr/bin/python3
"""The optimum of a cardinality-constrained portfolio by enumeration of its binaries.

Reads a JSON file {"n", "k", "mu", "g"} for
    min t - mu'w  s.t.  t >= ||G w||, sum w = 1, 0 <= w_i <= z_i, sum z <= k, z binary
and solves the continuous problem of every assignment with CVXOPT's solvers.conelp.
Prints the best objective with 17 digits, or "infeasible".
"""
import itertools
import json
import sys

from cvxopt import matrix, solvers

solvers.options["show_progress"] = False

data = json.load(open(sys.argv[1]))
n, k, mu, g = data["n"], data["k"], data["mu"], data["g"]
m = len(g)
best = None


def solve(idx, tol):
    """min t - mu_S'w over the assets S = idx (the others are held at 0)."""
    s = len(idx)
    solvers.options["abstol"] = solvers.options["reltol"] = solvers.options["feastol"] = tol
    # x = (w_S, t); the linear part: -w <= 0 and w <= 1; the cone: (t, G_S w) in Q.
    rows, h = [], []
    for i in range(s):
        rows.append([-1.0 if j == i else 0.0 for j in range(s)] + [0.0]); h.append(0.0)
        rows.append([1.0 if j == i else 0.0 for j in range(s)] + [0.0]); h.append(1.0)
    rows.append([0.0] * s + [-1.0]); h.append(0.0)
    for r in range(m):
        rows.append([-g[r][j] for j in idx] + [0.0]); h.append(0.0)
    G = matrix([list(c) for c in zip(*rows)])
    c = matrix([-mu[j] for j in idx] + [1.0])
    A = matrix([[1.0] for _ in range(s)] + [[0.0]])
    sol = solvers.conelp(c, G, matrix(h), {"l": 2 * s, "q": [m + 1], "s": []}, A, matrix([1.0]))
    return sol["primal objective"] if sol["status"] == "optimal" else None


for z in itertools.product([0, 1], repeat=n):
    if sum(z) > k or sum(z) == 0:
        continue
    idx = [j for j in range(n) if z[j]]
    value = None
    for tol in (1e-10, 1e-8):
        try:
            value = solve(idx, tol)
        except (ValueError, ArithmeticError):
            value = None
        if value is not None:
            break
    if value is None:
        print("unsolved assignment", z)
        sys.exit(1)
    if best is None or value < best:
        best = value
print("infeasible" if best is None else "%.17g" % best)
