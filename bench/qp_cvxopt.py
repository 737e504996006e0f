#!/usr/bin/python3
# Solves one QP written by bench_qp with CVXOPT's solvers.qp:
#   min 1/2 x'Px + q'x + c0  s.t.  G x <= h,  A x = b
# Equality rows are thinned to full row rank by a pivoted QR first, since
# solvers.qp needs rank(A) = rows. Prints one line:
#   status <status> objective <value> seconds <solve time>
import sys
import time

import numpy as np
import scipy.linalg
from cvxopt import matrix, solvers, spmatrix


def main():
    tok = open(sys.argv[1]).read().split()
    pos = 0

    def take(k, conv=float):
        nonlocal pos
        out = [conv(t) for t in tok[pos:pos + k]]
        pos += k
        return out

    n, meq, min_ = take(3, int)
    c0 = take(1)[0]
    q = take(n)

    def triplets(rows, cols):
        nz = take(1, int)[0]
        i = take(nz, int)
        j = take(nz, int)
        v = take(nz)
        return i, j, v, rows, cols

    P = triplets(n, n)
    A = triplets(meq, n)
    b = take(meq)
    G = triplets(min_, n)
    h = take(min_)

    # Full-rank equality rows: the pivoted QR of A' keeps the rows whose
    # diagonal of R is not negligible; b must be consistent on the rest.
    # A dense QR beyond 2e7 entries is left out (the rows go as they are).
    if meq > 0 and meq * n <= 2e7:
        Ad = np.zeros((meq, n))
        for i, j, v in zip(A[0], A[1], A[2]):
            Ad[i, j] += v
        _, R, piv = scipy.linalg.qr(Ad.T, mode='economic', pivoting=True)
        d = np.abs(np.diag(R)) if R.size else np.zeros(0)
        tol = (d[0] if d.size else 0.0) * max(Ad.shape) * np.finfo(float).eps
        keep = np.sort(piv[:int(np.sum(d > tol))])
        Ad = Ad[keep]
        b = [b[k] for k in keep]
        meq = len(keep)
        ai, aj = np.nonzero(Ad)
        A = (list(ai), list(aj), list(Ad[ai, aj]), meq, n)

    def sp(t):
        i, j, v, r, c = t
        return spmatrix([float(x) for x in v], [int(x) for x in i], [int(x) for x in j], (r, c))

    solvers.options['show_progress'] = False
    solvers.options['maxiters'] = 200
    args = [sp(P), matrix(q, (n, 1))]
    args += [sp(G), matrix(h, (min_, 1))] if min_ > 0 else [None, None]
    args += [sp(A), matrix(b, (meq, 1))] if meq > 0 else []
    start = time.perf_counter()
    try:
        sol = solvers.qp(*args)
        status = sol['status']
        obj = sol['primal objective'] + c0 if sol['primal objective'] is not None else float('nan')
    except Exception as e:  # rank errors, singular KKT systems
        status, obj = 'error:' + type(e).__name__, float('nan')
    print('status %s objective %.12e seconds %.6f' % (status.replace(' ', '_'), obj, time.perf_counter() - start))


main()
