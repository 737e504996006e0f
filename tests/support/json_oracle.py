"""Python's json module as the oracle of the JSON task and solution documents.

  json_oracle.py task FILE OUT   checks a task document; writes it back with
                                 indent=2 and the top-level keys shuffled to OUT
  json_oracle.py sol FILE        checks a solution document
  json_oracle.py names FILE      prints the variable names as UTF-8 in hex

A check that fails raises; the process then exits non-zero. On success "ok" is
the last line printed.
"""
import json
import random
import re
import sys


def refuse(word):
    raise ValueError("non-standard constant " + word)


def load(path):
    raw = open(path, "rb").read()
    assert all(b < 0x80 for b in raw), "a byte of 0x80 or above"
    text = raw.decode("ascii")
    # No white space outside strings, no final line feed.
    outside = re.sub(r'"(?:[^"\\]|\\.)*"', '""', text)
    assert not re.search(r"[ \t\r\n]", outside), "white space between tokens"
    assert text.endswith("}"), "the document does not end with its brace"
    return json.loads(text, parse_constant=refuse)


def keys(obj, expected, what):
    got = list(obj.keys())
    assert got == expected, "%s: keys %s, expected %s" % (what, got, expected)


def length(arr, n, what):
    assert isinstance(arr, list) and len(arr) == n, "%s: %d elements, expected %d" % (what, len(arr), n)


def check_solutions(sols, info):
    order = [k for k in ["interior", "basic", "integer"] if k in sols]
    keys(sols, order, "Task/solutions")
    nv, nc, nk, nb = info["numvar"], info["numcon"], info["numcone"], info["numbarvar"]
    for kind, s in sols.items():
        want = ["prosta", "solsta", "skx", "skc"]
        if kind == "interior" and "skn" in s:
            want.append("skn")
        want += ["xx", "xc"]
        if kind != "integer":
            want += ["slx", "sux"] + (["snx"] if kind == "interior" else []) + ["slc", "suc", "y"]
        if kind == "interior" and nb > 0:
            want += ["barx", "bars"]
        keys(s, want, kind)
        for k in ["skx", "xx", "slx", "sux", "snx"]:
            if k in s:
                length(s[k], nv, kind + "." + k)
        for k in ["skc", "xc", "slc", "suc", "y"]:
            if k in s:
                length(s[k], nc, kind + "." + k)
        if "skn" in s:
            length(s["skn"], nk, kind + ".skn")
        for k in ["barx", "bars"]:
            if k in s:
                length(s[k], nb, kind + "." + k)


def check_task(path, out):
    doc = load(path)
    top = ["$schema", "Task/name", "Task/INFO", "Task/data"]
    if "Task/solutions" in doc:
        top.append("Task/solutions")
    top.append("Task/parameters")
    keys(doc, top, "top level")
    info = doc["Task/INFO"]
    keys(info, ["numvar", "numcon", "numcone", "numbarvar", "numanz", "numsymmat", "lyraxver"], "Task/INFO")
    length(info["lyraxver"], 4, "lyraxver")
    nv, nc, nk, nb = info["numvar"], info["numcon"], info["numcone"], info["numbarvar"]
    data = doc["Task/data"]
    want = []
    for k, present in [("var", nv > 0), ("con", nc > 0), ("barvar", nb > 0), ("objective", True),
                       ("A", info["numanz"] > 0), ("Q", "Q" in data), ("bara", "bara" in data),
                       ("qcone", nk > 0), ("MatrixStore", info["numsymmat"] > 0)]:
        if present:
            want.append(k)
    keys(data, want, "Task/data")
    if nv:
        keys(data["var"], ["name", "bk", "bl", "bu", "type"], "var")
        for k in data["var"]:
            length(data["var"][k], nv, "var." + k)
    if nc:
        keys(data["con"], ["name", "bk", "bl", "bu"], "con")
        for k in data["con"]:
            length(data["con"][k], nc, "con." + k)
    if nb:
        keys(data["barvar"], ["name", "dim"], "barvar")
        for k in data["barvar"]:
            length(data["barvar"][k], nb, "barvar." + k)
    obj = data["objective"]
    keys(obj, ["sense", "name", "c", "cfix"] + [k for k in ["Q", "barc"] if k in obj], "objective")
    if obj["c"]:
        keys(obj["c"], ["subj", "val"], "objective.c")
        length(obj["c"]["val"], len(obj["c"]["subj"]), "objective.c.val")
    if "A" in data:
        keys(data["A"], ["subi", "subj", "val"], "A")
        for k in data["A"]:
            length(data["A"][k], info["numanz"], "A." + k)
    if nk:
        keys(data["qcone"], ["name", "type", "par", "members"], "qcone")
        for k in data["qcone"]:
            length(data["qcone"][k], nk, "qcone." + k)
    if "MatrixStore" in data:
        length(data["MatrixStore"], info["numsymmat"], "MatrixStore")
        for e in data["MatrixStore"]:
            length(e, 4, "MatrixStore entry")
    for k in ["Q", "bara"]:
        for e in data.get(k, []):
            length(e, 4, k + " entry")
    if "Task/solutions" in doc:
        check_solutions(doc["Task/solutions"], info)
    keys(doc["Task/parameters"], ["iparam", "dparam", "sparam"], "Task/parameters")
    # Written back with white space everywhere and the members in another order.
    items = list(doc.items())
    random.Random(7).shuffle(items)
    with open(out, "w") as f:
        json.dump(dict(items), f, indent=2)


def check_sol(path):
    doc = load(path)
    top = ["$schema", "Task/name", "Task/INFO"] + (["Task/solutions"] if "Task/solutions" in doc else [])
    keys(doc, top + ["Task/information"], "top level")
    keys(doc["Task/INFO"], ["numvar", "numcon", "numcone", "numbarvar", "lyraxver"], "Task/INFO")
    keys(doc["Task/information"], ["int32", "int64", "double"], "Task/information")
    if "Task/solutions" in doc:
        check_solutions(doc["Task/solutions"], doc["Task/INFO"])


def main():
    mode = sys.argv[1]
    if mode == "task":
        check_task(sys.argv[2], sys.argv[3])
    elif mode == "sol":
        check_sol(sys.argv[2])
    elif mode == "names":
        doc = load(sys.argv[2])
        print(" ".join(n.encode("utf-8").hex() for n in doc["Task/data"]["var"]["name"]))
    print("ok")


main()
