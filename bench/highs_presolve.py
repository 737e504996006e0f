#!/usr/bin/python3
"""Runs HiGHS (inside SciPy's linprog) on an LP given as plain text and prints
the columns and nonzeros its presolve leaves: "highs <columns> <nonzeros>".

Input (one file): "m n", then the costs, then per variable "lo up", per row
"lo up" (inf for a missing side), then "i j v" triplets. Ranged rows become
two rows, so only columns and nonzeros compare with other presolves.
"""
import re
import sys

import numpy as np
import scipy.sparse as sp
from scipy.optimize import linprog


def main():
    tok = open(sys.argv[1]).read().split()
    pos = 0

    def take(k):
        nonlocal pos
        out = tok[pos:pos + k]
        pos += k
        return out

    m, n = map(int, take(2))
    c = np.array(take(n), dtype=float)
    xb = np.array(take(2 * n), dtype=float).reshape(n, 2)
    cb = np.array(take(2 * m), dtype=float).reshape(m, 2) if m else np.zeros((0, 2))
    rest = np.array(tok[pos:], dtype=float).reshape(-1, 3)
    a = sp.csr_matrix((rest[:, 2], (rest[:, 0].astype(int), rest[:, 1].astype(int))), shape=(m, n))
    eq = [i for i in range(m) if cb[i, 0] == cb[i, 1]]
    up = [i for i in range(m) if cb[i, 0] != cb[i, 1] and np.isfinite(cb[i, 1])]
    lo = [i for i in range(m) if cb[i, 0] != cb[i, 1] and np.isfinite(cb[i, 0])]
    aub = sp.vstack([a[up], -a[lo]]) if up or lo else None
    bub = np.concatenate([cb[up, 1], -cb[lo, 0]]) if up or lo else None
    bounds = [(None if not np.isfinite(l) else l, None if not np.isfinite(u) else u) for l, u in xb]
    import os
    import tempfile
    with tempfile.TemporaryFile() as log:
        saved = os.dup(1)
        sys.stdout.flush()
        os.dup2(log.fileno(), 1)
        try:
            linprog(c, A_ub=aub, b_ub=bub, A_eq=a[eq] if eq else None, b_eq=cb[eq, 0] if eq else None,
                    bounds=bounds, method="highs", options={"disp": True, "time_limit": 60})
        finally:
            import ctypes
            ctypes.CDLL(None).fflush(None)
            os.dup2(saved, 1)
            os.close(saved)
        log.seek(0)
        text = log.read().decode(errors="replace")
    mt = re.search(r"columns (\d+)\(.*?elements (\d+)\(", text)
    if mt:
        print("highs %s %s" % (mt.group(1), mt.group(2)))
    elif "Presolve : Reductions" not in text:
        print("highs none")


if __name__ == "__main__":
    main()
