"""One row of bench/run: reads every record of a log and takes the same fields of each,
through the prtrec module (`module LOG`) or with json.loads over the lines of
`qmtlog dump --json` output kept in a file (`json DUMP`); prints the records read."""

import json
import sys


def module(path):
    import prtrec
    n = 0
    for r in prtrec.open(path):
        n += r.return_code + len(r.location_name or "") + (r.primary.number if r.primary else 0) + r.capture_time.year * 0
    return n


def loads(path):
    n = 0
    with open(path, "rb") as f:
        for line in f:
            d = json.loads(line)
            n += d["return_code"] + len(d["location"].get("name", "")) + d.get("primary", {"number": 0})["number"] + \
                d["capture_time"]["number"] * 0
    return n


if __name__ == "__main__":
    print((module if sys.argv[1] == "module" else loads)(sys.argv[2]))
