#!/usr/bin/python3
"""Times whole jobs with "columns" listing the header the job writes anyway
(the benchmark table's keys in byte order) against the same job without the
key, in pairs: each pair runs both jobs one after the other, in turn in
either order, so that a change in the machine's load hits both alike. Their
files must be equal byte for byte (a workbook's parts, its creation time
aside). Prints, for CSV and XLSX, the median wall time of each job, the
median of the pairs' ratios and the spread of those ratios (of CPU time
too), and judges the target: the median ratio of wall times at most 1.03.

Usage: bench/measure_columns.py [--build DIR] [--rows N] [--page-size N]
       [--pairs N] [--pin CPUS] [--pin-gateway CPUS]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (the benchmark's gateway, its timing and its digests)

KEYS = ["address", "amount", "city", "created_at", "customer", "discount", "id", "order_no",
        "paid", "rate", "remark", "version"]


def config(work, gw, page_size, out, listed):
    job = {"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
                             "base_url": gw.base},
           "api_config": {"api_path": measure.API_PATH, "page_size": page_size},
           "output_file": out}
    if listed:
        job["columns"] = KEYS
    path = os.path.join(work, "listed.json" if listed else "plain.json")
    with open(path, "w") as f:
        json.dump(job, f)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--page-size", type=int, default=2000)
    ap.add_argument("--pairs", type=int, default=15)
    ap.add_argument("--pin", help="CPUs for gatesync (taskset -c)")
    ap.add_argument("--pin-gateway", help="CPUs for the mock gateway (taskset -c)")
    args = ap.parse_args()
    measure.LAUNCHER = os.path.join(args.build, "measure_run")
    if args.pin:
        measure.PIN = ["taskset", "-c", args.pin]
    if args.pin_gateway:
        measure.Gateway.PIN = ["taskset", "-c", args.pin_gateway]
    gatesync = os.path.join(args.build, "gatesync")
    met = True
    with tempfile.TemporaryDirectory() as work:
        gw = measure.Gateway(args.build, args.rows)
        try:
            measure.fetch_pages(gw, args.page_size, os.path.join(work, "curl.err"))  # render once
            keys = measure.expected_keys(gw)
            if keys != KEYS:
                sys.exit(f"bench: the benchmark table's keys are {keys}, not {KEYS}")
            err_path = os.path.join(work, "stderr")
            for fmt in ("csv", "xlsx"):
                walls = {False: [], True: []}
                cpus = {False: [], True: []}
                ratios, cpu_ratios = [], []
                for pair in range(args.pairs):
                    digests = {}
                    for listed in ((False, True) if pair % 2 == 0 else (True, False)):
                        out = os.path.join(work, "out." + fmt)
                        if os.path.exists(out):
                            os.unlink(out)
                        argv = [gatesync, "-config", config(work, gw, args.page_size, out, listed)]
                        with open(err_path, "w") as err:
                            m = measure.run(argv, stdout=subprocess.DEVNULL, stderr=err)
                        if m[3] != 0:
                            sys.exit(f"bench: gatesync failed with status {m[3]}: "
                                     + open(err_path).read())
                        problem = (measure.check_csv if fmt == "csv" else measure.check_xlsx)(
                            out, keys, gw.rows)
                        if problem:
                            sys.exit(f"bench: gatesync wrote a wrong {fmt}: {problem}")
                        digests[listed] = measure.output_digest(out, fmt)
                        walls[listed].append(m[0])
                        cpus[listed].append(m[1])
                    if digests[True] != digests[False]:
                        sys.exit(f"bench: the {fmt} with columns listed differs from the one without")
                    ratios.append(walls[True][-1] / walls[False][-1])
                    cpu_ratios.append(cpus[True][-1] / cpus[False][-1])
                plain, listed = statistics.median(walls[False]), statistics.median(walls[True])
                ratio = statistics.median(ratios)
                q = statistics.quantiles(ratios, n=4) if len(ratios) >= 2 else [ratio] * 3
                print(f"{fmt.upper()}: without columns {plain:.3f} s, with {listed:.3f} s (medians of "
                      f"{args.pairs}); ratio median {ratio:.3f}, quartiles {q[0]:.3f} to {q[2]:.3f}, "
                      f"range {min(ratios):.3f} to {max(ratios):.3f}")
                print(f"  CPU time: without {statistics.median(cpus[False]):.3f} s, with "
                      f"{statistics.median(cpus[True]):.3f} s; ratio median "
                      f"{statistics.median(cpu_ratios):.3f}, range {min(cpu_ratios):.3f} to "
                      f"{max(cpu_ratios):.3f}")
                ok = ratio <= 1.03
                met &= ok
                print(f"  {'met' if ok else 'MISSED'}: {fmt.upper()} with columns <= 1.03 x without "
                      f"({ratio:.3f} x)")
        finally:
            gw.stop()
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
