#!/usr/bin/python3
"""The cost of report_file on the whole job: paired runs of the 200,000-row
table, each pair one run without the key and one with a JSON report (so its
output's SHA-256 is computed while the file is written), in alternating
order, for CSV and XLSX, on loopback and with the gateway waiting before each
page. Prints the median wall time of each side, the median of the pairs'
ratios with its quartiles (the noise), and the median CPU time of each side,
since on two cores the job's own CPU time can bound the wall time. The report
is checked against the file it describes.

Usage: bench/report_cost.py [--build DIR] [--pairs N] [--pin CPUS] [--pin-gateway CPUS]
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import measure  # noqa: E402  (the gateway and the timed launcher)


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--page-size", type=int, default=10000)
    ap.add_argument("--pairs", type=int, default=15)
    ap.add_argument("--delays-ms", default="0,20")
    ap.add_argument("--formats", default="csv,xlsx")
    ap.add_argument("--pin", default="0,1", help="CPUs for gatesync (taskset -c)")
    ap.add_argument("--pin-gateway", default="2,3", help="CPUs for the mock gateway")
    args = ap.parse_args()
    measure.LAUNCHER = os.path.join(args.build, "measure_run")
    measure.PIN = ["taskset", "-c", args.pin]
    measure.Gateway.PIN = ["taskset", "-c", args.pin_gateway]
    print(f"{args.rows} rows, pages of {args.page_size}, gatesync on CPUs {args.pin}, "
          f"gateway on {args.pin_gateway}, {args.pairs} pairs")
    print(f"{'setting':<22}{'without s':>10}{'with s':>10}{'ratio':>8}{'q1..q3':>16}"
          f"{'cpu w/o':>9}{'cpu with':>9}")
    with tempfile.TemporaryDirectory() as work:
        bench = measure.Bench(args.build, work, 1)
        for delay in [int(d) for d in args.delays_ms.split(",")]:
            gw = measure.Gateway(args.build, args.rows, delay)
            try:
                for fmt in args.formats.split(","):
                    out = os.path.join(work, "out." + fmt)
                    report = os.path.join(work, "r.json")
                    plain = bench.gatesync_argv(gw, args.page_size, out)
                    cfg_with = os.path.join(work, "cfg-report.json")
                    with open(plain[-1]) as f:
                        job = json.load(f)
                    job["report_file"] = report
                    with open(cfg_with, "w") as f:
                        json.dump(job, f)
                    reported = plain[:-1] + [cfg_with]
                    walls = {False: [], True: []}
                    cpus = {False: [], True: []}
                    ratios = []
                    for i in range(args.pairs + 1):  # the first pair warms up
                        pair = {}
                        for with_report in ((False, True) if i % 2 else (True, False)):
                            err = os.path.join(work, "stderr")
                            with open(err, "w") as e:
                                m = measure.run(reported if with_report else plain,
                                                stdout=subprocess.DEVNULL, stderr=e)
                            if m[3] != 0:
                                sys.exit("report_cost: a run failed: " + open(err).read())
                            pair[with_report] = m
                            if with_report:
                                r = json.load(open(report))
                                digest = hashlib.sha256(open(out, "rb").read()).hexdigest()
                                if r["output_sha256"] != digest or r["rows"] != args.rows:
                                    sys.exit("report_cost: the report does not match the file")
                        if i == 0:
                            continue
                        for k in (False, True):
                            walls[k].append(pair[k][0])
                            cpus[k].append(pair[k][1])
                        ratios.append(pair[True][0] / pair[False][0])
                    q1, q3 = quartiles(ratios)
                    name = f"{fmt}, {delay} ms per page"
                    print(f"{name:<22}{statistics.median(walls[False]):>10.3f}"
                          f"{statistics.median(walls[True]):>10.3f}"
                          f"{statistics.median(ratios):>8.3f}{f'{q1:.3f}..{q3:.3f}':>16}"
                          f"{statistics.median(cpus[False]):>9.3f}{statistics.median(cpus[True]):>9.3f}",
                          flush=True)
            finally:
                gw.stop()


if __name__ == "__main__":
    main()
