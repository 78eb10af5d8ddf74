# Usage: python3 same_cells.py READER READ.csv EXPECTED.csv
#
# Compares cell texts, not bytes (the two CSV writers may quote differently):
# every record READER read from a workbook (READ.csv) must equal the record in
# the same place of the CSV the same job wrote (EXPECTED.csv). Exits with a
# message naming the first difference.
import csv
import sys
from itertools import zip_longest


def records(path):
    with open(path, newline="", encoding="utf-8") as f:
        yield from csv.reader(f)


reader, read, expected = sys.argv[1], sys.argv[2], sys.argv[3]
got_records, want_records = records(read), records(expected)
count = 0
for count, (got, want) in enumerate(zip_longest(got_records, want_records), 1):
    if got is None or want is None:
        # One ran out at this record: the other holds it and what it has left.
        longer = count + sum(1 for _ in (want_records if got is None else got_records))
        counts = (count - 1, longer) if got is None else (longer, count - 1)
        sys.exit(f"{reader} read {counts[0]} records, the CSV holds {counts[1]}")
    if got != want:
        for column, (g, w) in enumerate(zip(got, want), 1):
            if g != w:
                sys.exit(f"record {count}, field {column}: {reader} read {g!r}, the CSV holds {w!r}")
        sys.exit(f"record {count}: {reader} read {len(got)} fields, the CSV holds {len(want)}")
print(f"every cell text of {count} records equals {expected}")
