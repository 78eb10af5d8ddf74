#!/usr/bin/python3
"""The script a user would write instead of gatesync for a workbook: requests
for the pages, XlsxWriter in its constant-memory mode for the file.
Usage: BASE PATH PAGE_SIZE OUT"""
import json
import sys

import requests
import xlsxwriter


def cell(value):
    if value is None:
        return ""
    if isinstance(value, (dict, list)):
        return json.dumps(value, ensure_ascii=False)
    return value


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
    book = xlsxwriter.Workbook(out, {"constant_memory": True})
    sheet = book.add_worksheet("Sheet1")
    sheet.write_row(0, 0, keys)
    for i, r in enumerate(rows, start=1):
        sheet.write_row(i, 0, [cell(r.get(k)) for k in keys])
    book.close()


main()
