#!/usr/bin/python3
"""What a user would write instead of gatesync: fetch every page with the
standard library, then write a CSV (or, with --xlsx, a workbook via openpyxl)."""
import csv
import json
import sys
import urllib.parse
import urllib.request


def main():
    base, path, out = sys.argv[1], sys.argv[2], sys.argv[3]
    form = urllib.parse.urlencode({"grant_type": "client_credentials", "scope": "QUARNEL-Basic"})
    req = urllib.request.Request(base + "/oauth2/token", data=form.encode())
    req.add_header("Authorization", "Basic ZGVtby1pZDpkZW1vLXNlY3JldA==")
    token = json.load(urllib.request.urlopen(req))["access_token"]

    rows, page = [], 1
    while True:
        req = urllib.request.Request(f"{base}{path}?pageNum={page}&pageSize=10000")
        req.add_header("Authorization", "Bearer " + token)
        data = json.load(urllib.request.urlopen(req))["data"]
        if not data or not data.get("rows"):
            break
        rows.extend(data["rows"])
        page += 1

    keys = sorted({k for r in rows for k in r})
    if out.endswith(".xlsx"):
        import openpyxl
        wb = openpyxl.Workbook(write_only=True)
        ws = wb.create_sheet("Sheet1")
        ws.append(keys)
        for r in rows:
            ws.append([str(r.get(k, "")) for k in keys])
        wb.save(out)
    else:
        with open(out, "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(keys)
            for r in rows:
                w.writerow([r.get(k, "") for k in keys])
    print(len(rows), "rows")


main()
