#!/usr/bin/python3
"""The optimum of a mixed-integer conic family member by enumeration of its binaries.

Reads a JSON file, either a portfolio {"n", "k", "mu", "g"} for
    min t - mu'w  s.t.  t >= ||G w||, sum w = 1, 0 <= w_i <= z_i, sum z <= k, z binary
whose continuous problem of every assignment goes to CVXOPT's solvers.conelp, or a facility
location {"kind": "facility", "f", "c"} for
    min sum_i f_i y_i + sum_ij c_ij x_ij^2  s.t.  sum_i x_ij = 1, 0 <= x_ij <= y_i, y binary
whose continuous problem (a QP over the open facilities) goes to solvers.qp.
Prints the best objective with 17 digits, or "infeasible".
"""
import itertools
import json
import sys

from cvxopt import matrix, solvers, spdiag

solvers.options["show_progress"] = False

data = json.load(open(sys.argv[1]))


def facility(f, c):
    """Every set of open facilities: the fixed costs plus the QP of the shipments."""
    nf, nc = len(f), len(c[0])
    solvers.options["abstol"] = solvers.options["reltol"] = solvers.options["feastol"] = 1e-10
    best = None
    for y in itertools.product([0, 1], repeat=nf):
        opened = [i for i in range(nf) if y[i]]
        if not opened:
            continue
        nv = len(opened) * nc  # x_(i, j) at position a * nc + j for the a-th open facility
        P = spdiag([2.0 * c[i][j] for i in opened for j in range(nc)])
        q = matrix([0.0] * nv)
        G = matrix([[-1.0 if r == v else 0.0 for r in range(nv)] for v in range(nv)])
        h = matrix([0.0] * nv)
        A = matrix([[1.0 if v % nc == j else 0.0 for j in range(nc)] for v in range(nv)])
        b = matrix([1.0] * nc)
        sol = solvers.qp(P, q, G, h, A, b)
        if sol["status"] != "optimal":
            print("unsolved assignment", y)
            sys.exit(1)
        value = sum(f[i] for i in opened) + sol["primal objective"]
        if best is None or value < best:
            best = value
    return best


if data.get("kind") == "facility":
    print("%.17g" % facility(data["f"], data["c"]))
    sys.exit(0)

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
