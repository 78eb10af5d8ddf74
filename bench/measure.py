#!/usr/bin/python3
"""Times whole jobs side by side against the mock gateway, in two settings:
on loopback, and with the gateway waiting 20 ms before each page, as a remote
gateway costs at least that.

Contestants, for each setting and page size: the floor (one curl process fetching every
page over one keep-alive connection, to /dev/null), gatesync writing CSV and
XLSX, with each "cell_values" setting of --cell-values, and the Python scripts
a user would write instead (bench/peer_*.py). With the gateway waiting,
gatesync also runs with 4 and 8 page requests in flight (api_config.parallel),
whose files must equal those of one at a time.
Every page is rendered once before timing starts (the gateway serves it from
memory afterwards). Each run is one process timed with a monotonic clock; its
CPU time and peak RSS come from wait4. Every output is checked (row count,
header, the id column) so that nothing wins by skipping work. Prints medians.
With --micro, the medians of the micro-benchmarks (Google Benchmark's JSON
output) are judged against their targets too.

The spill setting times a table larger than the memory budget: a CSV job of
--spill-rows rows with the default budget (its pages beyond 128 MiB go to a
temporary file) beside the same job with the whole table in memory, and a
workbook of --spill-xlsx-rows rows with a budget of 64 MiB beside the one in
memory; peak RSS and peak RssAnon (the anonymous memory, sampled) for each,
the outputs compared byte for byte (a workbook part for part). With
--spill-memory-max the spilled CSV job runs once more inside a memory cgroup
of that size. --only-spill runs this setting alone.
"""
import argparse
import csv
import hashlib
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

MIB = 1024 * 1024
API_PATH = "/api/bench"
NS = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


class Gateway:
    PIN = []  # taskset -c CPUS, from --pin-gateway

    def __init__(self, build, rows, delay_ms=0):
        argv = self.PIN + [os.path.join(build, "mock-gateway"), "--port", "0", "--table", "bench",
                           "--rows", str(rows), "--cache-pages"]
        if delay_ms:
            argv += ["--delay-ms", str(delay_ms)]
        self.proc = subprocess.Popen(
            argv,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        word, port = self.proc.stdout.readline().split()
        if word != "READY":
            sys.exit("bench: the mock gateway did not start")
        self.base = "http://127.0.0.1:" + port
        self.rows = rows
        reply = subprocess.run(
            ["curl", "-sf", "-u", "demo-id:demo-secret", "-d", "grant_type=client_credentials",
             "-d", "scope=QUARNEL-Basic", self.base + "/oauth2/token"],
            check=True, capture_output=True, text=True).stdout
        self.token = json.loads(reply)["access_token"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


LAUNCHER = None  # measure_run of the build
PIN = []  # taskset -c CPUS for gatesync and the other contestants, from --pin


def run(argv, stdout, stderr, prefix=()):
    """Runs one process through measure_run, which times it with a monotonic
    clock and takes CPU time and peak RSS from wait4 and samples the peak
    RssAnon; returns (wall s, CPU s, peak RSS MiB, exit status, peak RssAnon
    MiB). The measurement line is the last line of `stderr` (a file), which is
    cut off again. `prefix` runs before measure_run (into a cgroup, say)."""
    subprocess.run(list(prefix) + PIN + [LAUNCHER] + argv, stdout=stdout, stderr=stderr, check=True)
    stderr.flush()
    with open(stderr.name, "r+") as f:
        text = f.read()
        head, _, last = text.rstrip("\n").rpartition("\n")
        if not last.startswith("measure_run: "):
            sys.exit("bench: no measurement from measure_run: " + text[-500:])
        f.seek(0)
        f.truncate()
        f.write(head + "\n" if head else "")
    wall, cpu, rss, status, anon = last.split()[1:]
    return float(wall), float(cpu), int(rss) / 1024, int(status), int(anon) / 1024


def floor_argv(gw, page_size):
    pages = gw.rows // page_size + 1  # the last one is empty
    url = f"{gw.base}{API_PATH}?pageNum=[1-{pages}]&pageSize={page_size}"
    return ["curl", "-s", "-H", "Authorization: Bearer " + gw.token,
            "-w", "%{stderr}%{size_download} %{num_connects}\n", url], pages


def fetch_pages(gw, page_size, err_path):
    """The floor's command; returns its measurement and the bytes it fetched."""
    argv, pages = floor_argv(gw, page_size)
    with open(err_path, "w") as err:
        m = run(argv, stdout=subprocess.DEVNULL, stderr=err)
    with open(err_path) as err:
        lines = [line.split() for line in err if line.strip()]
    if m[3] != 0 or len(lines) != pages:
        sys.exit(f"bench: curl fetched {len(lines)} of {pages} pages")
    connects = sum(int(c) for _, c in lines)
    return m, sum(int(n) for n, _ in lines), connects


def check_csv(path, keys, rows):
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        header = next(reader)
        if header != keys:
            return f"header {header}"
        at = keys.index("id")
        count = 0
        for count, record in enumerate(reader, start=1):
            if float(record[at]) != count:
                return f"row {count}: id {record[at]}"
    return None if count == rows else f"{count} rows, expected {rows}"


def columns(row):
    """The cells of a row element by column; a writer may leave empty cells out."""
    cells = []
    for c in row:
        ref = c.get("r")
        if ref:
            col = 0
            for ch in re.match("[A-Z]+", ref).group():
                col = col * 26 + ord(ch) - 64
            while len(cells) < col - 1:
                cells.append(None)
        cells.append(c)
    return cells


def check_xlsx(path, keys, rows):
    with zipfile.ZipFile(path) as z:
        strings = []
        if "xl/sharedStrings.xml" in z.namelist():
            with z.open("xl/sharedStrings.xml") as f:
                for _, e in ET.iterparse(f):
                    if e.tag == NS + "si":
                        strings.append("".join(t.text or "" for t in e.iter(NS + "t")))
                        e.clear()
        at = keys.index("id")
        count = -1
        with z.open("xl/worksheets/sheet1.xml") as f:
            for _, e in ET.iterparse(f):
                if e.tag != NS + "row":
                    continue
                count += 1
                want = count if count > 0 else None
                cells = columns(e)
                if count == 0 or len(cells) > at:
                    values = []
                    for c in cells if count == 0 else [cells[at]]:
                        kind = None if c is None else c.get("t")
                        if c is None:
                            values.append("")
                        elif kind == "s":
                            values.append(strings[int(c.find(NS + "v").text)])
                        elif kind == "inlineStr":
                            values.append("".join(t.text or "" for t in c.iter(NS + "t")))
                        else:
                            values.append(c.find(NS + "v").text)
                    if count == 0 and values != keys:
                        return f"header {values}"
                    if want is not None and float(values[0]) != want:
                        return f"row {count}: id {values[0]}"
                else:
                    return f"row {count} has {len(cells)} cells"
                e.clear()
    return None if count == rows else f"{count} rows, expected {rows}"


def expected_keys(gw):
    reply = subprocess.run(
        ["curl", "-sf", "-H", "Authorization: Bearer " + gw.token,
         f"{gw.base}{API_PATH}?pageNum=1&pageSize=100"],
        check=True, capture_output=True, text=True).stdout
    return sorted({k for r in json.loads(reply)["data"]["rows"] for k in r})


def median(runs):
    """The median of each of (wall, CPU, peak RSS) over `runs`."""
    return tuple(statistics.median(r[i] for r in runs) for i in range(3))


class Bench:
    def __init__(self, build, work, repeat, cell_values=("text",), peers=True):
        self.build, self.work, self.repeat = build, work, repeat
        self.cell_values, self.peers = cell_values, peers

    def gatesync_argv(self, gw, page_size, out, memory_limit_mb=None, cells="text"):
        cfg = os.path.join(self.work, "cfg.json")
        job = {"oauth2_config": {"client_id": "demo-id", "client_secret": "demo-secret",
                                 "base_url": gw.base},
               "api_config": {"api_path": API_PATH, "page_size": page_size},
               "output_file": out}
        if memory_limit_mb is not None:
            job["memory_limit_mb"] = memory_limit_mb
        if cells != "text":  # the default stays as users have it
            job["cell_values"] = cells
        with open(cfg, "w") as f:
            json.dump(job, f)
        return [os.path.join(self.build, "gatesync"), "-config", cfg]

    def in_flight_argv(self, gw, page_size, out, parallel):
        """gatesync_argv with `parallel` page requests in flight."""
        argv = self.gatesync_argv(gw, page_size, out)
        with open(argv[-1]) as f:
            job = json.load(f)
        job["api_config"]["parallel"] = parallel
        with open(argv[-1], "w") as f:
            json.dump(job, f)
        return argv

    def contestant(self, name, gw, page_size, keys, fmt, parallel=None, same_as=None):
        """Times one run; with `same_as`, its file must equal that one (a
        workbook's parts, its creation time aside), and is kept at `same_as`
        when it does not exist yet."""
        out = os.path.join(self.work, "out." + fmt)
        if parallel:
            argv = self.in_flight_argv(gw, page_size, out, parallel)
        elif name.startswith("gatesync"):
            cells = "json" if name.endswith("json cells") else "text"
            argv = self.gatesync_argv(gw, page_size, out, cells=cells)
        else:
            script = os.path.join(os.path.dirname(__file__), f"peer_{fmt}.py")
            argv = ["/usr/bin/python3", script, gw.base, API_PATH, str(page_size), out]
        if os.path.exists(out):
            os.unlink(out)
        err_path = os.path.join(self.work, "stderr")
        with open(err_path, "w") as err:
            m = run(argv, stdout=subprocess.DEVNULL, stderr=err)
        if m[3] != 0:
            sys.exit(f"bench: {name} failed with status {m[3]}: " + open(err_path).read())
        problem = (check_csv if fmt == "csv" else check_xlsx)(out, keys, gw.rows)
        if problem:
            sys.exit(f"bench: {name} wrote a wrong {fmt}: {problem}")
        if same_as and not os.path.exists(same_as):
            os.rename(out, same_as)
            return m
        if same_as and output_digest(out, fmt) != output_digest(same_as, fmt):
            sys.exit(f"bench: {name} wrote another {fmt} than one request at a time")
        os.unlink(out)
        return m

    def table(self, gw, page_size, keys, in_flight=()):
        """Medians of every contestant; `in_flight` adds gatesync with that
        many page requests in flight, whose files must equal gatesync's."""
        err_path = os.path.join(self.work, "curl.err")
        _, payload, _ = fetch_pages(gw, page_size, err_path)  # renders every page once
        names = [("floor: curl, one connection", None)]
        for fmt, peer in (("csv", "python requests + csv"), ("xlsx", "python XlsxWriter const_mem")):
            names += [(gatesync_name(fmt, cells), fmt) for cells in self.cell_values]
            names += [(in_flight_name(fmt, n), fmt) for n in in_flight]
            if self.peers:
                names.append((peer, fmt))
        runs = {name: [] for name, _ in names}
        for _ in range(self.repeat):  # interleaved, so load changes hit everyone alike
            for name, fmt in names:
                if fmt is None:
                    m, fetched, connects = fetch_pages(gw, page_size, err_path)
                    if fetched != payload or connects != 1:
                        sys.exit(f"bench: curl fetched {fetched} bytes over {connects} connections")
                    runs[name].append(m)
                elif in_flight and name.startswith("gatesync -> "):
                    # One at a time and in flight: the same file.
                    n = next((n for n in in_flight if name == in_flight_name(fmt, n)), None)
                    if n is not None or name == gatesync_name(fmt, "text"):
                        same_as = os.path.join(self.work, "one." + fmt)
                        runs[name].append(
                            self.contestant(name, gw, page_size, keys, fmt, n, same_as))
                    else:
                        runs[name].append(self.contestant(name, gw, page_size, keys, fmt))
                else:
                    runs[name].append(self.contestant(name, gw, page_size, keys, fmt))
        for fmt in ("csv", "xlsx"):
            if os.path.exists(os.path.join(self.work, "one." + fmt)):
                os.unlink(os.path.join(self.work, "one." + fmt))
        med = {name: median(rs) for name, rs in runs.items()}
        return payload, med


# The micro-benchmarks with a target, by the name Google Benchmark gives
# their runs: (what, the run, its counter, the target, the unit (in millions)
# and its decimals, the run of the floor to show beside it). Rates are judged
# in decimal units: 1 GB/s is 10^9 bytes a second.
MICRO_TARGETS = [
    ("page decode", "BM_DecodePage", "bytes_per_second", 600e6, "MB/s", 0, None),
    ("CSV rendered and written into /dev/shm", "BM_WriteCsv/dev_shm/process_time/real_time",
     "bytes_per_second", 1e9, "MB/s", 0, "BM_WriteCsvFloor/dev_shm/process_time/real_time"),
    ("CSV rendered and written into $TMPDIR", "BM_WriteCsv/tmpdir/process_time/real_time",
     "bytes_per_second", 1e9, "MB/s", 0, "BM_WriteCsvFloor/tmpdir/process_time/real_time"),
    ("workbook writer", "BM_WorkbookWriter/real_time", "cells/s", 4e6, "M cells/s", 2, None),
]


def micro_targets(path, target):
    """Judges the medians in the micro-benchmarks' JSON output at `path`."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    med = {r["run_name"]: r for r in runs
           if r.get("aggregate_name") == "median" and not r.get("error_occurred")}
    for what, name, counter, goal, unit, digits, floor in MICRO_TARGETS:
        if name not in med:
            target(False, f"micro: {what}: not measured")
            continue
        got = med[name][counter]
        text = f"micro: {what} >= {goal / 1e6:g} {unit} ({got / 1e6:.{digits}f} {unit}"
        if floor in med:
            text += (f"; the same bytes written with nothing rendered: "
                     f"{med[floor][counter] / 1e6:.{digits}f} {unit}")
        target(got >= goal, text + ")")


def in_flight_name(fmt, n):
    """gatesync with `n` page requests in flight."""
    return f"gatesync -> {fmt.upper()}, parallel {n}"


def gatesync_name(fmt, cells):
    """A gatesync contestant: the format and, beside the default, the cell values."""
    return f"gatesync -> {fmt.upper()}" + ("" if cells == "text" else f", {cells} cells")


def fmt_row(name, m, floor, payload, note=""):
    wall, cpu, rss = m
    return (f"{name:<30} {wall:7.2f} s {cpu:7.2f} s {rss:8.1f} MiB "
            f"{wall / floor:9.1f} x {rss * MIB / payload:8.2f} x  {note}")


# Pages in flight with the gateway waiting, each against one at a time: at
# most this share of its wall time.
IN_FLIGHT_TARGETS = {4: 0.35, 8: 0.25}


def cpus_of(cpu_list):
    """The CPUs a taskset list such as "2,3" or "4-7" names."""
    cpus = set()
    for part in cpu_list.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def table(bench, gw, page_size, keys, delay, args, target):
    """Times one setting and page size, prints its table and judges it
    against the targets: on loopback gatesync's own, with the gateway
    waiting the pages in flight."""
    in_flight = tuple(IN_FLIGHT_TARGETS) if delay and "text" in bench.cell_values else ()
    payload, med = bench.table(gw, page_size, keys, in_flight)
    floor = med["floor: curl, one connection"][0]
    wait = f"the gateway waits {delay} ms before each page" if delay else "loopback"
    print(f"\n{args.rows} rows x {len(keys)} columns, page size {page_size}, {wait}: "
          f"{payload / MIB:.1f} MiB of pages; medians of {args.repeat}; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"{'':<30} {'wall':>9} {'CPU':>9} {'peak RSS':>12} "
          f"{'wall/floor':>11} {'RSS/payload':>10}")
    gc, gx = med.get("gatesync -> CSV"), med.get("gatesync -> XLSX")
    pc, px = med.get("python requests + csv"), med.get("python XlsxWriter const_mem")
    for name, m in med.items():
        note = ""
        if name.startswith("python") and (mine := gc if "csv" in name else gx):
            note = f"gatesync {m[0] / mine[0]:.1f} x faster"
        elif ", parallel " in name:
            note = f"{m[0] / (gc if 'CSV' in name else gx)[0]:.2f} x one at a time"
        print(fmt_row(name, m, floor, payload, note))
    if delay:
        # The targets are set for pages of 2000 rows; larger pages are too few
        # for their waits to matter, and are shown only.
        cores = len(os.sched_getaffinity(0)) if not PIN else len(cpus_of(PIN[-1]))
        for n, share in IN_FLIGHT_TARGETS.items():
            for fmt, one in (("csv", gc), ("xlsx", gx)):
                got = med.get(in_flight_name(fmt, n))
                if not (got and one and page_size == 2000):
                    continue
                text = (f"{delay} ms, page size {page_size}: {fmt.upper()} parallel {n} wall "
                        f"<= {share} x parallel 1 ({got[0] / one[0]:.2f} x), the same file")
                # The job's own CPU time spread over its cores is a floor no
                # number of pages in flight gets below.
                cpu_floor = got[1] / cores
                if got[0] > share * one[0] and cpu_floor > share * one[0]:
                    text += (f"; bound by the cores: {got[1]:.2f} s of CPU on {cores} cores "
                             f"needs {cpu_floor:.2f} s > {share * one[0]:.2f} s")
                target(got[0] <= share * one[0], text)
        return
    tag = f"page size {page_size}:"
    if gc:
        target(gc[0] <= 3 * floor, f"{tag} CSV wall <= 3 x floor ({gc[0] / floor:.1f} x)")
        lim_c = 1.3 * payload / MIB + 16
        target(gc[2] <= lim_c, f"{tag} CSV peak RSS {gc[2]:.1f} MiB <= {lim_c:.1f} MiB")
    if gx:
        target(gx[0] <= 8 * floor, f"{tag} XLSX wall <= 8 x floor ({gx[0] / floor:.1f} x)")
        lim_x = 1.6 * payload / MIB + 16
        target(gx[2] <= lim_x, f"{tag} XLSX peak RSS {gx[2]:.1f} MiB <= {lim_x:.1f} MiB")
    if gc and pc:
        target(pc[0] >= 8 * gc[0], f"{tag} CSV >= 8 x faster than Python ({pc[0] / gc[0]:.1f} x)")
    if gx and px:
        target(px[0] >= 20 * gx[0], f"{tag} XLSX >= 20 x faster than Python ({px[0] / gx[0]:.1f} x)")
    # JSON cell values render less than the text rules: no slower, within 3 %.
    for fmt in ("csv", "xlsx"):
        text, js = med.get(gatesync_name(fmt, "text")), med.get(gatesync_name(fmt, "json"))
        if text and js:
            target(js[0] <= 1.03 * text[0],
                   f"{tag} {fmt.upper()} json cells wall <= 1.03 x text cells "
                   f"({js[0]:.3f} s against {text[0]:.3f} s, {js[0] / text[0]:.3f} x)")


def output_digest(path, fmt):
    """A CSV file's bytes, or a workbook's parts but for the time it was
    written, as one digest."""
    h = hashlib.sha256()
    if fmt == "csv":
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        return h.hexdigest()
    with zipfile.ZipFile(path) as z:
        for name in sorted(z.namelist()):
            if name == "docProps/core.xml":
                continue
            h.update(name.encode() + b"\n")
            with z.open(name) as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
    return h.hexdigest()


class MemoryCgroup:
    """A memory cgroup of `mib` MiB for one process at a time: cgroup v2, else
    v1 (both as root), else none (`prefix` is None and `why` says why)."""

    def __init__(self, mib):
        self.path, self.prefix, self.why, self.v2 = None, None, "", False
        name = f"gatesync-bench-{os.getpid()}"
        try:
            if os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
                self.v2 = True
                self.path = os.path.join("/sys/fs/cgroup", name)
                os.mkdir(self.path)
                with open(os.path.join(self.path, "memory.max"), "w") as f:
                    f.write(str(mib * MIB))
                with open(os.path.join(self.path, "memory.swap.max"), "w") as f:
                    f.write("0")
            elif os.path.isdir("/sys/fs/cgroup/memory"):
                self.path = os.path.join("/sys/fs/cgroup/memory", name)
                os.mkdir(self.path)
                with open(os.path.join(self.path, "memory.limit_in_bytes"), "w") as f:
                    f.write(str(mib * MIB))
            else:
                self.why = "no memory cgroup hierarchy under /sys/fs/cgroup"
                return
        except OSError as e:
            self.why = f"cannot make a memory cgroup: {e.strerror}"
            self.close()
            return
        procs = os.path.join(self.path, "cgroup.procs")
        self.prefix = ["/bin/sh", "-c", f'echo $$ > {procs} && exec "$@"', "sh"]

    def peak_mib(self):
        name = "memory.peak" if self.v2 else "memory.max_usage_in_bytes"
        try:
            with open(os.path.join(self.path, name)) as f:
                return int(f.read()) / MIB
        except OSError:
            return float("nan")

    def close(self):
        if self.path and os.path.isdir(self.path):
            try:
                os.rmdir(self.path)
            except OSError:
                pass
        self.path = None


def spill_job(bench, gw, fmt, memory_limit_mb, outdir, prefix=()):
    """One gatesync job of the spill setting, writing into `outdir`: its
    measurement and its output's digest."""
    out = os.path.join(outdir, "spill." + fmt)
    if os.path.exists(out):
        os.unlink(out)
    argv = bench.gatesync_argv(gw, 2000, out, memory_limit_mb)
    err_path = os.path.join(bench.work, "stderr")
    with open(err_path, "w") as err:
        m = run(argv, stdout=subprocess.DEVNULL, stderr=err, prefix=prefix)
    if m[3] != 0:
        return m, None, open(err_path).read()[-300:] or f"exit status {m[3]}"
    digest = output_digest(out, fmt)
    os.unlink(out)
    return m, digest, None


def spill_setting(bench, args, target):
    """The spill setting: see the module's description."""
    in_memory = 1 << 20  # MiB: the whole table stays in memory
    # The spilled pages go beside the output, so the outputs are written in
    # the build tree: on disk, where /tmp may be memory.
    with tempfile.TemporaryDirectory(dir=bench.build) as outdir:
        spill_jobs(bench, args, target, in_memory, outdir)


def spill_jobs(bench, args, target, in_memory, outdir):
    jobs = [("csv", args.spill_rows, None, "default budget (128 MiB)"),
            ("xlsx", args.spill_xlsx_rows, 64, "memory_limit_mb 64")]
    for fmt, rows, budget, what in jobs:
        if rows <= 0:
            continue
        gw = Gateway(bench.build, rows)
        try:
            # Renders every page once.
            _, payload, _ = fetch_pages(gw, 2000, os.path.join(bench.work, "curl.err"))
            runs = {"spilled": [], "in memory": []}
            digests = {"spilled": set(), "in memory": set()}
            for _ in range(args.repeat):  # interleaved
                for name, limit in (("spilled", budget), ("in memory", in_memory)):
                    m, digest, problem = spill_job(bench, gw, fmt, limit, outdir)
                    if problem:
                        sys.exit(f"bench: spill setting, {fmt} {name} failed: {problem}")
                    runs[name].append(m)
                    digests[name].add(digest)
            print(f"\nspill: {rows} rows, {fmt.upper()}, {payload / MIB:.1f} MiB of pages, "
                  f"page size 2000, loopback; spilled with the {what}; medians of {args.repeat}")
            print(f"{'':<30} {'wall':>9} {'CPU':>9} {'peak RSS':>12} {'peak RssAnon':>14}")
            med = {}
            for name, rs in runs.items():
                med[name] = tuple(statistics.median(r[i] for r in rs) for i in (0, 1, 2, 4))
                wall, cpu, rss, anon = med[name]
                print(f"{name:<30} {wall:7.2f} s {cpu:7.2f} s {rss:8.1f} MiB {anon:10.1f} MiB")
            same = len(digests["spilled"] | digests["in memory"]) == 1
            tag = f"spill {fmt.upper()} {rows} rows:"
            target(same, f"{tag} output the same as in memory" +
                   ("" if fmt == "csv" else " (every part but the time stamp)"))
            if fmt == "csv":
                ratio = med["spilled"][0] / med["in memory"][0]
                target(ratio <= 1.3, f"{tag} wall <= 1.3 x in memory ({ratio:.2f} x)")
                anon = med["spilled"][3]
                target(anon <= 200, f"{tag} peak RssAnon {anon:.1f} MiB <= 200 MiB")
                if args.spill_memory_max:
                    cg = MemoryCgroup(args.spill_memory_max)
                    if cg.prefix is None:
                        print(f"spill: no cgroup run: {cg.why}")
                        continue
                    try:
                        m, digest, problem = spill_job(bench, gw, fmt, None, outdir, cg.prefix)
                        peak = cg.peak_mib()
                    finally:
                        cg.close()
                    ok = problem is None and digest in digests["in memory"]
                    print(f"{'spilled, cgroup ' + str(args.spill_memory_max) + ' MiB':<30} "
                          f"{m[0]:7.2f} s {m[1]:7.2f} s {m[2]:8.1f} MiB {m[4]:10.1f} MiB"
                          f"  cgroup peak {peak:.0f} MiB")
                    target(ok, f"{tag} completes inside a {args.spill_memory_max} MiB memory cgroup"
                           + ("" if ok else f" ({problem or 'output differs'})"))
        finally:
            gw.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--scale-rows", type=int, default=1000000)
    ap.add_argument("--page-sizes", default="10000,2000")
    # The second setting stands for a remote gateway: it waits before each page.
    ap.add_argument("--delays-ms", default="0,20",
                    help="the gateway's wait before each data page, one setting each")
    ap.add_argument("--repeat", type=int, default=3)
    # The scaling line divides one median by another, so it takes more runs.
    ap.add_argument("--scale-repeat", type=int, default=5)
    ap.add_argument("--micro", help="the micro-benchmarks' JSON output, to judge")
    ap.add_argument("--spill-rows", type=int, default=3000000,
                    help="rows of the spilled CSV job (0: none)")
    ap.add_argument("--spill-xlsx-rows", type=int, default=1000000,
                    help="rows of the spilled workbook job (0: none)")
    ap.add_argument("--spill-memory-max", type=int, default=256,
                    help="MiB of the memory cgroup for one more spilled CSV job (0: none)")
    ap.add_argument("--only-spill", action="store_true", help="run the spill setting alone")
    ap.add_argument("--pin", help="CPUs for gatesync and the other contestants (taskset -c)")
    ap.add_argument("--pin-gateway", help="CPUs for the mock gateway (taskset -c)")
    ap.add_argument("--cell-values", default="text,json",
                    help="the gatesync contestants' cell_values settings, comma-separated")
    ap.add_argument("--no-peers", action="store_true", help="leave the Python scripts out")
    args = ap.parse_args()
    global LAUNCHER, PIN
    LAUNCHER = os.path.join(args.build, "measure_run")
    if args.pin:
        PIN = ["taskset", "-c", args.pin]
    if args.pin_gateway:
        Gateway.PIN = ["taskset", "-c", args.pin_gateway]

    results = []  # (verdict, text)

    def target(ok, text):
        results.append(("met   " if ok else "MISSED") + "  " + text)

    with tempfile.TemporaryDirectory() as work:
        bench = Bench(args.build, work, args.repeat, args.cell_values.split(","),
                      not args.no_peers)
        if args.only_spill:
            spill_setting(bench, args, target)
            print("\ntargets:")
            for r in results:
                print("  " + r)
            return
        gw = Gateway(args.build, args.rows)
        try:
            keys = expected_keys(gw)
            scale_size = None
            for delay in [int(d) for d in args.delays_ms.split(",")]:
                # Loopback is judged against the targets; a waiting gateway is
                # shown against its own floor.
                setting = gw if delay == 0 else Gateway(args.build, args.rows, delay)
                try:
                    for page_size in [int(s) for s in args.page_sizes.split(",")]:
                        table(bench, setting, page_size, keys, delay, args, target)
                        if scale_size is None:
                            scale_size = page_size
                finally:
                    if setting is not gw:
                        setting.stop()

            if args.scale_rows:
                # Both sizes are timed here, one run of each in turn, so that
                # the machine's drift over the whole benchmark falls on both.
                big = Gateway(args.build, args.scale_rows)
                try:
                    fetch_pages(big, scale_size, os.path.join(work, "curl.err"))
                    factor = args.scale_rows / args.rows
                    line = [f"\nscaling, page size {scale_size}: {args.scale_rows} rows "
                            f"({factor:g} x the rows) against {args.rows}, one run of each "
                            f"in turn, medians of {args.scale_repeat}:"]
                    for fmt in ("csv", "xlsx"):
                        runs = {"small": [], "big": []}
                        for _ in range(args.scale_repeat):
                            runs["small"].append(bench.contestant("gatesync", gw, scale_size, keys, fmt))
                            runs["big"].append(bench.contestant("gatesync", big, scale_size, keys, fmt))
                        small, m = median(runs["small"]), median(runs["big"])
                        t, r = m[0] / small[0], m[2] / small[2]
                        line.append(f"{fmt.upper()} {small[0]:.2f} -> {m[0]:.2f} s ({t:.1f} x; CPU "
                                    f"{small[1]:.2f} -> {m[1]:.2f} s, {m[1] / small[1]:.1f} x), "
                                    f"{small[2]:.1f} -> {m[2]:.1f} MiB ({r:.1f} x)")
                        target(t <= 5.5 and r <= 5.5,
                               f"{fmt.upper()} {args.scale_rows} rows cost <= 5.5 x {args.rows} "
                               f"(time {t:.1f} x, memory {r:.1f} x)")
                    print(line[0], "; ".join(line[1:]))
                finally:
                    big.stop()
            spill_setting(bench, args, target)
        finally:
            gw.stop()

    if args.micro:
        micro_targets(args.micro, target)
    print("\ntargets:")
    for r in results:
        print("  " + r)


if __name__ == "__main__":
    main()
