#!/usr/bin/python3
"""Solves a conic problem with CVXOPT (solvers.conelp) as an independent reference.

Input, by file name:
  *.cbf (or *.cbf.gz)  a CBF file with the domains F, L+, L-, L=, Q, QR and
                       PSD variables (integer marks are ignored);
  *.json               a task as plain arrays: {"sense": "MIN"|"MAX",
                       "numvar", "c", "cfix", "bkx", "blx", "bux",
                       "numcon", "bkc", "blc", "buc", "a": [[i, j, v]],
                       "cones": [["QUAD"|"RQUAD"|"ZERO", [members]]],
                       "barvar": [orders], "barc": [[j, k, l, v]],
                       "bara": [[i, j, k, l, v]]}, bound keys "LO", "UP",
                       "FX", "FR", "RA", infinite bounds as null.
Prints "status <cvxopt status>" and "objective <value>" (in the problem's own
sense, constant included). With --solution after a JSON file name it also
prints the solution (the certificate when infeasible or unbounded) as lines of
numbers: "x", "barx" (packed lower triangles), per variable "slx", "sux",
"sfx" (dual of a fixing), "snx" (cone duals), per row "slc", "suc", "y",
and "bars", with c = A'y + slx - sux + snx (+ sfx) as the dual relation. Dependent equality rows are dropped first by a
pivoted QR, since CVXOPT needs A of full row rank.

Run with Debian's /usr/bin/python3 (python3-cvxopt, python3-scipy).
"""
import gzip
import json
import math
import sys

import numpy as np
import scipy.linalg
from cvxopt import matrix, solvers, spmatrix


class Problem:
    """min c.x + cfix over x (scalars, then the lower triangles of the
    matrix variables), with affine expressions placed in cones."""

    def __init__(self):
        self.nx = 0
        self.c = {}
        self.cfix = 0.0
        self.maximize = False
        self.nonneg = []  # expressions >= 0: (dict, constant)
        self.eq = []  # expressions == 0
        self.soc = []  # lists of expressions, first the root
        self.psd = []  # (order, first column of its lower triangle)
        self.nonnegtag, self.eqtag, self.soctag = [], [], []  # what each row stands for
        self.sol = None

    def newvars(self, k):
        first = self.nx
        self.nx += k
        return first

    def addpsd(self, d):
        first = self.newvars(d * (d + 1) // 2)
        self.psd.append((d, first))
        return first

    @staticmethod
    def tri(d, k, l):
        """Column offset of entry (k, l), k >= l, in a lower triangle stored by columns."""
        if k < l:
            k, l = l, k
        return l * d - l * (l - 1) // 2 + (k - l)

    def place(self, expr, domain, tag=None):
        """One block of affine expressions in a CBF domain word; tag says what
        the block stands for in the printed solution."""
        if domain == "F":
            return
        if domain in ("L+", "L-"):
            self.nonnegtag.extend([tag] * len(expr))
        elif domain == "L=":
            self.eqtag.extend([tag] * len(expr))
        elif domain in ("Q", "QR"):
            self.soctag.append((domain, tag))
        if domain == "L+":
            self.nonneg.extend(expr)
        elif domain == "L-":
            self.nonneg.extend(({j: -v for j, v in e[0].items()}, -e[1]) for e in expr)
        elif domain == "L=":
            self.eq.extend(expr)
        elif domain == "Q":
            self.soc.append(list(expr))
        elif domain == "QR":
            # 2 x0 x1 >= |x2..|^2 with x0, x1 >= 0 is ((x0+x1)/r2, (x0-x1)/r2, x2, ..) in Q.
            r = 1 / math.sqrt(2)
            a, b = expr[0], expr[1]
            keys = set(a[0]) | set(b[0])
            s = ({j: r * (a[0].get(j, 0) + b[0].get(j, 0)) for j in keys}, r * (a[1] + b[1]))
            t = ({j: r * (a[0].get(j, 0) - b[0].get(j, 0)) for j in keys}, r * (a[1] - b[1]))
            self.soc.append([s, t] + list(expr[2:]))
        else:
            raise ValueError("domain %s is not supported" % domain)

    def solve(self):
        n = self.nx
        rows, cols, vals, h = [], [], [], []
        dims = {"l": 0, "q": [], "s": []}

        def addrow(e):
            r = len(h)
            for j, v in e[0].items():
                rows.append(r)
                cols.append(j)
                vals.append(-float(v))
            h.append(float(e[1]))

        for e in self.nonneg:
            addrow(e)
        dims["l"] = len(self.nonneg)
        for block in self.soc:
            for e in block:
                addrow(e)
            dims["q"].append(len(block))
        for d, first in self.psd:
            # s = vec(X), all d*d entries by columns.
            for l in range(d):
                for k in range(d):
                    addrow(({first + self.tri(d, k, l): 1.0}, 0.0))
            dims["s"].append(d)
        G = spmatrix(vals, rows, cols, (len(h), n)) if h else spmatrix([], [], [], (0, n))
        hm = matrix(h, (len(h), 1), "d") if h else matrix(0.0, (0, 1))
        # Equalities: a dense copy is fine for the sizes this script is used on.
        Aeq = np.zeros((len(self.eq), n))
        beq = np.zeros(len(self.eq))
        for r, e in enumerate(self.eq):
            for j, v in e[0].items():
                Aeq[r, j] += v
            beq[r] = -e[1]
        if len(self.eq):
            _, R, piv = scipy.linalg.qr(Aeq.T, mode="economic", pivoting=True)
            diag = np.abs(np.diag(R))
            rank = int(np.sum(diag > 1e-10 * max(1.0, diag.max() if diag.size else 1.0)))
            keep = np.sort(piv[:rank])
            Aeq, beq = Aeq[keep], beq[keep]
            self.eqkeep = list(keep)
        else:
            self.eqkeep = []
        sign = -1.0 if self.maximize else 1.0
        c = np.zeros(n)
        for j, v in self.c.items():
            c[j] += sign * v
        args = {}
        if len(beq):
            args = {"A": matrix(Aeq), "b": matrix(beq)}
        sol = conelp(matrix(c), G, hm, dims, args)
        self.sol, self.dims = sol, dims
        value = sign * sol["primal objective"] + self.cfix if sol["x"] is not None else float("nan")
        return sol["status"], value


def conelp(c, G, h, dims, args):
    """solvers.conelp with tight tolerances, again with looser ones when the
    tight ones run into a numerical failure or stall near the end."""
    sol = None
    for tol in (1e-9, 1e-8, 1e-7):
        solvers.options.update({"show_progress": False, "abstol": tol, "reltol": tol, "feastol": tol,
                                "maxiters": 200})
        try:
            sol = solvers.conelp(c, G, h, dims, **args)
        except (ArithmeticError, ValueError):
            continue
        if sol["status"] == "optimal":
            return sol
    if sol is None:
        raise RuntimeError("CVXOPT failed at every tolerance")
    return sol


def solvedual(n, dims, varblocks, m, cfix, maximize, obj, rows):
    """A CBF problem whose variables all lie in L+, Q, QR or PSD and whose rows
    are all L= is the dual of a conelp problem with one variable per row:
    z holds the variables, G'z + b = 0 the rows, max -h'z the objective.
    obj and rows map a variable (scalar j, or ("X", j, k, l) with k >= l) to
    its coefficient; rows[i] is (dict, b_i)."""
    r2 = 1 / math.sqrt(2)
    zpos = {}  # scalar variable -> list of (z index, weight) with v = sum weight * z
    size = 0
    cdims = {"l": 0, "q": [], "s": []}
    s = 0
    order = sorted(range(len(varblocks)), key=lambda b: varblocks[b][0] != "L+")
    starts = []
    for word, d in varblocks:
        starts.append(s)
        s += int(d)
    for b in order:
        word, d = varblocks[b][0], int(varblocks[b][1])
        first = starts[b]
        if word == "L+":
            for t in range(d):
                zpos[first + t] = [(size + t, 1.0)]
            cdims["l"] += d
        elif word == "Q":
            for t in range(d):
                zpos[first + t] = [(size + t, 1.0)]
            cdims["q"].append(d)
        else:  # QR: z = T v with T symmetric and T T = I on the first two
            zpos[first] = [(size, r2), (size + 1, r2)]
            zpos[first + 1] = [(size, r2), (size + 1, -r2)]
            for t in range(2, d):
                zpos[first + t] = [(size + t, 1.0)]
            cdims["q"].append(d)
        size += d
    # PSD blocks after the cones of scalars, in the order the cones come.
    lorder = [b for b in order if varblocks[b][0] == "L+"]
    qorder = [b for b in order if varblocks[b][0] != "L+"]
    assert order == lorder + qorder
    xstart = []
    for d in dims:
        xstart.append(size)
        size += d * d
        cdims["s"].append(d)

    def zof(key):
        if isinstance(key, tuple):
            _, j, k, l = key
            if k < l:
                k, l = l, k
            return [(xstart[j] + k + l * dims[j], 1.0)]
        return zpos[key]

    grows, gcols, gvals = [], [], []
    for i, (coef, b) in enumerate(rows):
        for key, v in coef.items():
            for zi, wgt in zof(key):
                grows.append(zi)
                gcols.append(i)
                gvals.append(float(v) * wgt)
    sign = 1.0 if maximize else -1.0
    h = np.zeros(size)
    for key, v in obj.items():
        for zi, wgt in zof(key):
            h[zi] -= sign * v * wgt
    G = spmatrix(gvals, grows, gcols, (size, m))
    cp = matrix([float(rows[i][1]) for i in range(m)], (m, 1), "d")
    sol = conelp(cp, G, matrix(h), cdims, {})
    value = sign * sol["dual objective"] + cfix if sol["z"] is not None else float("nan")
    return sol["status"], value


def fexpr(p, barstart, dims, entries):
    """<F, X> terms of entries (j, k, l, v) as a dict over the triangle columns."""
    out = {}
    for j, k, l, v in entries:
        col = barstart[j] + Problem.tri(dims[j], k, l)
        out[col] = out.get(col, 0.0) + (v if k == l else 2 * v)
    return out


def readcbf(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        lines = [ln.rstrip("\n").rstrip("\r").rstrip(" ") for ln in f]
    lines = [ln for ln in lines if ln and not ln.startswith("#")]
    p = Problem()
    it = iter(lines)
    varblocks, conblocks, dims = [], [], []
    n = m = 0
    objf, obja, fco, aco, bco = [], {}, [], [], {}
    for ln in it:
        if ln == "VER":
            next(it)
        elif ln == "OBJSENSE":
            p.maximize = next(it).strip() == "MAX"
        elif ln in ("VAR", "CON"):
            total, k = (int(t) for t in next(it).split())
            blocks = [next(it).split() for _ in range(k)]
            if ln == "VAR":
                n, varblocks = total, blocks
            else:
                m, conblocks = total, blocks
        elif ln == "PSDVAR":
            dims = [int(next(it)) for _ in range(int(next(it)))]
        elif ln == "INT":
            for _ in range(int(next(it))):
                next(it)
        elif ln == "OBJFCOORD":
            objf = [next(it).split() for _ in range(int(next(it)))]
        elif ln == "OBJACOORD":
            for _ in range(int(next(it))):
                j, v = next(it).split()
                obja[int(j)] = float(v)
        elif ln == "OBJBCOORD":
            p.cfix = float(next(it).split()[0])
        elif ln == "FCOORD":
            fco = [next(it).split() for _ in range(int(next(it)))]
        elif ln == "ACOORD":
            aco = [next(it).split() for _ in range(int(next(it)))]
        elif ln == "BCOORD":
            for _ in range(int(next(it))):
                i, v = next(it).split()
                bco[int(i)] = float(v)
        elif ln == "CHANGE":
            break
        else:
            raise ValueError("unsupported line %r" % ln)
    if m > 0 and all(w == "L=" for w, _ in conblocks) and all(w in ("L+", "Q", "QR") for w, _ in varblocks):
        obj = dict(obja)
        for j, k, l, v in objf:
            key = ("X", int(j), int(k), int(l))
            obj[key] = obj.get(key, 0.0) + float(v)
        rows = [({}, bco.get(i, 0.0)) for i in range(m)]
        for i, j, v in aco:
            rows[int(i)][0][int(j)] = rows[int(i)][0].get(int(j), 0.0) + float(v)
        for i, j, k, l, v in fco:
            key = ("X", int(j), int(k), int(l))
            rows[int(i)][0][key] = rows[int(i)][0].get(key, 0.0) + float(v)
        return lambda: solvedual(n, dims, varblocks, m, p.cfix, p.maximize, obj, rows)
    p.newvars(n)
    barstart = [p.addpsd(d) for d in dims]
    p.c = dict(obja)
    for j, v in fexpr(p, barstart, dims, [(int(a), int(b), int(c), float(d)) for a, b, c, d in objf]).items():
        p.c[j] = p.c.get(j, 0.0) + v
    rowexpr = [({}, bco.get(i, 0.0)) for i in range(m)]
    for i, j, v in aco:
        d = rowexpr[int(i)][0]
        d[int(j)] = d.get(int(j), 0.0) + float(v)
    byrow = {}
    for i, j, k, l, v in fco:
        byrow.setdefault(int(i), []).append((int(j), int(k), int(l), float(v)))
    for i, entries in byrow.items():
        for col, v in fexpr(p, barstart, dims, entries).items():
            rowexpr[i][0][col] = rowexpr[i][0].get(col, 0.0) + v
    s = 0
    for word, d in varblocks:
        d = int(d)
        p.place([({j: 1.0}, 0.0) for j in range(s, s + d)], word)
        s += d
    r = 0
    for word, d in conblocks:
        d = int(d)
        p.place(rowexpr[r:r + d], word)
        r += d
    return p.solve


def readjson(path):
    with open(path) as f:
        t = json.load(f)
    p = Problem()
    p.maximize = t["sense"] == "MAX"
    n = t["numvar"]
    p.newvars(n)
    dims = t.get("barvar", [])
    barstart = [p.addpsd(d) for d in dims]
    p.c = {j: v for j, v in enumerate(t["c"]) if v != 0}
    for j, v in fexpr(p, barstart, dims, t.get("barc", [])).items():
        p.c[j] = p.c.get(j, 0.0) + v
    p.cfix = t.get("cfix", 0.0)

    def bounds(expr, bk, bl, bu, kind, i):
        if bk in ("LO", "RA"):
            p.place([(expr[0], expr[1] - bl)], "L+", (kind, "lo", i))
        if bk in ("UP", "RA"):
            p.place([(expr[0], expr[1] - bu)], "L-", (kind, "up", i))
        if bk == "FX":
            p.place([(expr[0], expr[1] - bl)], "L=", (kind, "fx", i))

    for j in range(n):
        bounds(({j: 1.0}, 0.0), t["bkx"][j], t["blx"][j], t["bux"][j], "x", j)
    rows = [{} for _ in range(t["numcon"])]
    for i, j, v in t.get("a", []):
        rows[i][j] = rows[i].get(j, 0.0) + v
    byrow = {}
    for i, j, k, l, v in t.get("bara", []):
        byrow.setdefault(i, []).append((j, k, l, v))
    for i, entries in byrow.items():
        for col, v in fexpr(p, barstart, dims, entries).items():
            rows[i][col] = rows[i].get(col, 0.0) + v
    for i in range(t["numcon"]):
        bounds((rows[i], 0.0), t["bkc"][i], t["blc"][i], t["buc"][i], "c", i)
    for kind, members in t.get("cones", []):
        word = {"QUAD": "Q", "RQUAD": "QR", "ZERO": "L="}[kind]
        if word == "L=":
            for j in members:
                p.place([({j: 1.0}, 0.0)], word, ("n", "fx", j))
        else:
            p.place([({j: 1.0}, 0.0) for j in members], word, members)
    return p.solve, p


def printsolution(p, t):
    """The solution of a JSON task, by the tags of its rows."""
    n, m = t["numvar"], t["numcon"]
    sol = p.sol
    x = list(sol["x"]) if sol["x"] is not None else [0.0] * p.nx
    z = list(sol["z"]) if sol["z"] is not None else [0.0] * (len(p.nonneg) + sum(p.dims["q"]) + sum(d * d for d in p.dims["s"]))
    yc = list(sol["y"]) if sol["y"] is not None and len(p.eqkeep) else [0.0] * len(p.eqkeep)
    out = {k: [0.0] * n for k in ("slx", "sux", "sfx", "snx")}
    out.update({k: [0.0] * m for k in ("slc", "suc", "y")})
    for r, tag in enumerate(p.nonnegtag):
        kind, side, i = tag
        out[("sl" if side == "lo" else "su") + kind][i] += z[r]
    eqdual = [0.0] * len(p.eq)
    for r, k in enumerate(p.eqkeep):
        eqdual[k] = -yc[r]
    for r, tag in enumerate(p.eqtag):
        kind, side, i = tag
        if kind == "x":
            out["sfx"][i] += eqdual[r]
        elif kind == "c":
            out["y"][i] += eqdual[r]
        else:  # a zero cone over variables
            out["snx"][i] += eqdual[r]
    r = len(p.nonneg)
    r2 = 1 / math.sqrt(2)
    for (domain, members), q in zip(p.soctag, p.dims["q"]):
        zz = z[r:r + q]
        if domain == "QR":
            zz = [r2 * (zz[0] + zz[1]), r2 * (zz[0] - zz[1])] + zz[2:]
        for j, v in zip(members, zz):
            out["snx"][j] += v
        r += q
    for i in range(m):
        if t["bkc"][i] != "FX":
            out["y"][i] = out["slc"][i] - out["suc"][i]
    barx, bars = [], []
    for d, first in p.psd:
        barx.extend(x[first:first + d * (d + 1) // 2])
        for l in range(d):
            for k in range(l, d):
                bars.append(z[r + k + l * d])
        r += d * d
    print("x " + " ".join("%.17g" % v for v in x[:n]))
    print("barx " + " ".join("%.17g" % v for v in barx))
    print("bars " + " ".join("%.17g" % v for v in bars))
    for k in ("slx", "sux", "sfx", "snx", "slc", "suc", "y"):
        print(k + " " + " ".join("%.17g" % v for v in out[k]))


def run(path, flags):
    if path.endswith(".json"):
        with open(path) as f:
            task = json.load(f)
        solve, p = readjson(path)
    else:
        solve = readcbf(path)
    status, value = solve()
    print("status %s" % status)
    print("objective %.17g" % value)
    if "--solution" in flags and path.endswith(".json"):
        printsolution(p, task)


def serve():
    """--serve: one request per input line (a file name, then the flags,
    separated by tabs); each answer is what a single run prints, followed by
    a line "@@end@@". One process serves a whole test program, so CVXOPT is
    imported once."""
    import io
    import traceback
    from contextlib import redirect_stdout
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        out = io.StringIO()
        try:
            with redirect_stdout(out):
                run(fields[0], fields[1:])
        except Exception:
            out.write(traceback.format_exc())
        sys.stdout.write(out.getvalue() + "\n@@end@@\n")
        sys.stdout.flush()


def main():
    if sys.argv[1:] == ["--serve"]:
        serve()
    else:
        run(sys.argv[1], sys.argv[2:])


if __name__ == "__main__":
    main()
