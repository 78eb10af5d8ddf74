#!/usr/bin/python3
"""The script a user would write instead of gatesync for a CSV file: requests
for the pages, the csv module for the file. Usage: BASE PATH PAGE_SIZE OUT"""
import csv
import sys

import requests


def main():
    base, path, page_size, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    session = requests.Session()
    token = session.post(base + "/oauth2/token",
                         data={"grant_type": "client_credentials", "scope": "QUARNEL-Basic"},
                         auth=("demo-id", "demo-secret")).json()["access_token"]
    session.headers["Authorization"] = "Bearer " + token

    rows, page = [], 1
    while True:
        reply = session.get(base + path, params={"pageNum": page, "pageSize": page_size})
        reply.raise_for_status()
        data = reply.json()["data"]
        if not data or not data.get("rows"):
            break
        rows.extend(data["rows"])
        page += 1

    keys = sorted({k for r in rows for k in r})
    with open(out, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(keys)
        writer.writerows([r.get(k, "") for k in keys] for r in rows)


main()
