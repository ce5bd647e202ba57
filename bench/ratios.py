#!/usr/bin/env python3
"""Prints the ratio table of paired benchmark repetitions: ours over each peer and floor, and each
target.

Usage: ratios.py RESULTS  (a folder of repetitions, rep-01, rep-02, ..., each holding the Google
Benchmark JSON files of one repetition, as bench/run.sh writes them); or ratios.py REP [REP ...]
with the repetition folders themselves.

Every ratio is taken within one repetition, where ours and its peer ran back to back; the table
gives the median of those ratios, their range, and how many repetitions met the target. The
figures beside them are the medians of each benchmark's own figures over the repetitions. A row
whose benchmarks are in no repetition is left out of the table with a note, or, for a row with a
target, shown as having no data.
"""
import datetime
import glob
import json
import math
import os
import platform
import statistics
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def name_of(run):
    """"BM_X/8/real_time" and "BM_X/manual_time" are looked up as "BM_X/8" and "BM_X"."""
    name = run["run_name"]
    for suffix in ("/real_time", "/manual_time"):
        name = name.replace(suffix, "")
    return "/".join(part for part in name.split("/") if not part.startswith("iterations:"))


def load_repetition(folder):
    """The runs of one repetition by name: each benchmark's single run (or its median, where a
    caller asked the programs for repetitions of their own)."""
    runs = {}
    medians = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        if not text.strip():
            # A group whose filter matched nothing, or a program with nothing to measure on.
            continue
        try:
            data = json.loads(text)
        except json.JSONDecodeError as error:
            sys.exit(f"{path}: not benchmark JSON ({error})")
        for run in data.get("benchmarks", []):
            if run.get("error_occurred"):
                print(f"{path}: {run.get('name')}: {run.get('error_message')}", file=sys.stderr)
                continue
            run["time_ns"] = run["real_time"] * TO_NS[run.get("time_unit", "ns")]
            if run.get("run_type") == "aggregate":
                if run.get("aggregate_name") == "median":
                    medians[name_of(run)] = run
            else:
                runs[name_of(run)] = run
    runs.update(medians)
    return runs


def repetition_folders(paths):
    folders = []
    for path in paths:
        nested = sorted(glob.glob(os.path.join(path, "rep-*")))
        folders.extend(nested if nested else [path])
    missing = [folder for folder in folders if not os.path.isdir(folder)]
    if missing:
        sys.exit("not a folder of results: " + ", ".join(missing))
    return folders


def median_runs(repetitions):
    """One run per benchmark whose every numeric field is its median over the repetitions."""
    merged = {}
    for name in sorted({name for runs in repetitions for name in runs}):
        present = [runs[name] for runs in repetitions if name in runs]
        fields = {}
        for field in present[0]:
            values = [run[field] for run in present if isinstance(run.get(field), (int, float))
                      and not isinstance(run.get(field), bool)]
            if values:
                fields[field] = statistics.median(values)
        merged[name] = fields
    return merged


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} CPUs (nproc), {model}, kernel {platform.release()}"


class Row:
    def __init__(self, what, target, check, needed, optional):
        self.what = what
        self.target = target
        self.check = check
        self.needed = needed  # the share of repetitions that must meet the target, or None
        self.optional = optional  # the family of benchmarks the row needs, when it may be absent
        self.values = []
        self.detail = ""


class Rows:
    """The rows of one set of runs, in the order they were made: one repetition, or the medians."""

    def __init__(self, runs):
        self.runs = runs
        self.made = []
        self.missing = set()

    def get(self, name, field):
        run = self.runs.get(name)
        if run is None or field not in run:
            self.missing.add(f"{name}:{field}")
            return None
        return float(run[field])

    def row(self, what, value, target="", check=None, detail="", needed=None, optional=None):
        self.made.append((what, value, target, check, detail, needed, optional))


def ratio(a, b):
    return None if a is None or b in (None, 0) else a / b


def figure(value, digits=3):
    """A figure that may be missing; a missing one reads "-", never 0."""
    if value is None:
        return "-"
    return f"{value:.0f}" if abs(value) >= 10 ** digits else f"{value:.{digits}g}"


def rate(value):
    return "-" if value is None else f"{value / 1e6:.2f} M/s"


def cpu(rows, name, threads):
    """The CPU time per event of @p threads ("sender", "receiver", "process"...), in ns."""
    parts = [f"{thread} {figure(rows.get(name, f'cpu_{thread}_ns'), 4)}" for thread in threads]
    return "CPU ns/event " + ", ".join(parts)


def build(rows):
    get = rows.get
    for values, label in ((8, "56 B"), (250, "1 KiB")):
        names = {kind: f"BM_Throughput_{kind}/{values}" for kind in ("Ours", "ZmqPubSub", "CvQueue")}
        ours, zmq, queue = (get(names[kind], "items_per_second")
                            for kind in ("Ours", "ZmqPubSub", "CvQueue"))
        threads = ("sender", "receiver", "process")
        figures = "; ".join(f"{label_} {rate(value)} ({cpu(rows, names[kind], threads)})"
                            for label_, kind, value in (("ours", "Ours", ours),
                                                        ("zmq", "ZmqPubSub", zmq),
                                                        ("cv queue", "CvQueue", queue)))
        rows.row(f"throughput {label}: ours / ZeroMQ PUB/SUB", ratio(ours, zmq), ">= 1.15",
                 lambda r: r >= 1.15, figures)
        rows.row(f"throughput {label}: ours / cv queue (floor)", ratio(ours, queue))
        rows.row(f"throughput {label}: CPU per event, all threads, ours / ZeroMQ",
                 ratio(get(names["Ours"], "cpu_process_ns"),
                       get(names["ZmqPubSub"], "cpu_process_ns")))
    two = get("BM_Throughput_TwoModules/8", "items_per_second")
    one = get("BM_Throughput_Ours/8", "items_per_second")
    rows.row("scaling: 2 modules + 2 clients / 1 + 1 (56 B, events/s)", ratio(two, one), "", None,
             f"{rate(two)} vs {rate(one)}")
    scaling_rows(rows)

    kinds = (("ours", "BM_RoundTrip_Ours"), ("zmq", "BM_RoundTrip_ZmqReqRep"),
             ("ping-pong", "BM_RoundTrip_CvPingPong"))
    p50 = {label: get(name, "p50_us") for label, name in kinds}
    ours90 = get("BM_RoundTrip_Ours", "p90_us")
    ours99 = get("BM_RoundTrip_Ours", "p99_us")
    figures = ("p50 " + ", ".join(f"{label} {figure(p50[label])} us" for label, _ in kinds)
               + f"; ours p90 {figure(ours90)} us, p99 {figure(ours99)} us; CPU us per round "
               "trip, all threads (caller): "
               + ", ".join(f"{label} {figure(us(get(name, 'cpu_process_ns')))} "
                           f"({figure(us(get(name, 'cpu_caller_ns')))})" for label, name in kinds))
    rows.row("round trip p50: ours / ZeroMQ REQ/REP", ratio(p50["ours"], p50["zmq"]), "<= 0.35",
             lambda r: r <= 0.35, figures)
    rows.row("round trip p50: ours / cv ping-pong (floor)", ratio(p50["ours"], p50["ping-pong"]),
             "<= 1.2", lambda r: r <= 1.2)
    rows.row("round trip: ours p99 / ours p50", ratio(ours99, p50["ours"]),
             "<= 2.5 in 12 of 15", lambda r: r <= 2.5, needed=12 / 15)
    rows.row("round trip: CPU per round trip, all threads, ours / ZeroMQ",
             ratio(get("BM_RoundTrip_Ours", "cpu_process_ns"),
                   get("BM_RoundTrip_ZmqReqRep", "cpu_process_ns")))

    big = get("BM_DecodeItem/65535", "time_ns")
    mid = get("BM_DecodeItem/1024", "time_ns")
    rows.row("decode: time K=65535 / K=1024", ratio(big, mid), "45 .. 96", lambda r: 45 <= r <= 96)
    for count in (1, 8, 64, 1024, 65535):
        ours = get(f"BM_DecodeItem/{count}", "time_ns")
        floor = get(f"BM_DecodeFloor/{count}", "time_ns")
        # Small items are judged against the reads and the three lists that the prescribed types
        # make (below); from K = 64 on the values' reads dominate.
        large = count >= 64
        rows.row(f"decode K={count}: ours / field reads (floor)", ratio(ours, floor),
                 "<= 2" if large else "", (lambda r: r <= 2.0) if large else None,
                 f"{figure(ours)} ns vs {figure(floor)} ns")
    for count in (1, 8):
        ours = get(f"BM_DecodeItem/{count}", "time_ns")
        lists = get(f"BM_DecodeFloorWithLists/{count}", "time_ns")
        rows.row(f"decode K={count}: ours / (field reads + the three lists)", ratio(ours, lists),
                 "<= 1.5", lambda r: r <= 1.5, f"{figure(ours)} ns vs {figure(lists)} ns")

    # BM_EngineState/N is the whole callback; the same callback with the hidden state, which
    # reaches no observer, is taken off, so that the fan-out (its call, the monitor, the copy, the
    # calls' overhead) is judged alone. The field reads' floor is shown beside it.
    without = get("BM_EngineStateWithoutFanOut", "time_ns")
    decode = get("BM_EngineStateDecodeFloor", "time_ns")
    for count in (0, 1, 4, 8, 16):
        ours = get(f"BM_EngineState/{count}", "time_ns")
        calls = get(f"BM_VirtualCalls/{count}", "time_ns")
        copy = get(f"BM_MutexCopy/{count}", "time_ns")
        over = None if None in (ours, calls, without) else ours - calls - without
        # The stricter reading: only the field reads taken off, the callback's dispatch and
        # calls counted as fan-out.
        strict = None if None in (ours, calls, decode) else ours - calls - decode
        target = "<= 1.5" if count <= 8 else ""
        rows.row(f"fan-out N={count}: (ours - without fan-out - N virtual calls) / "
                 "(mutex, copy, unlock)",
                 ratio(over, copy), target, (lambda r: r <= 1.5) if count <= 8 else None,
                 f"ours {figure(ours)} ns, without fan-out {figure(without)} ns, "
                 f"calls {figure(calls)} ns, mutex+copy {figure(copy)} ns; "
                 f"with only the field reads ({figure(decode)} ns) taken off "
                 f"{figure(ratio(strict, copy))}")

    for count in (0, 1, 4, 8, 16):
        allocs = get(f"BM_EngineState/{count}", "allocs_per_event")
        rows.row(f"allocations per engine-state event, N={count}", allocs,
                 "0" if count <= 8 else "", (lambda a: a == 0) if count <= 8 else None)
    for count in (1, 65535):
        rows.row(f"allocations per item decoded (callback), K={count}",
                 get(f"BM_DecodeItem/{count}", "allocs_per_event"))
    for observers in (1, 8):
        for flood, how in ((1, "in a flood"), (0, "one at a time")):
            rows.row(f"allocations per engine-state event end to end, all threads, "
                     f"{observers} observers, {how}",
                     get(f"BM_Allocations_EngineState/observers:{observers}/flood:{flood}",
                         "allocs_per_event"), "0", lambda a: a == 0)
    for values, label in ((8, "56 B"), (250, "1 KiB")):
        rows.row(f"allocations per event end to end, all threads, {label}",
                 get(f"BM_Allocations_Notification/{values}", "allocs_per_event"))
    rows.row("allocations per request round trip, all threads",
             get("BM_Allocations_RoundTrip", "allocs_per_event"))
    nats_rows(rows)
    return rows


def us(ns):
    return None if ns is None else ns / 1e3


SCALING = "scaling (BM_Scaling_Ours/P and BM_Scaling_ZmqDecoding/P, P = 1, 2, 4, 8)"
NATS = ("the NATS transport (no ei_bench_nats results: no NATS transport in this build, no "
        "nats-server, or a filter that left them out)")


def scaling_rows(rows):
    """Module/host pairs in one process, each publishing on its own thread, beside as many
    ZeroMQ inproc pairs; left out (with a note) until those benchmarks are in the results."""
    get = rows.get
    family = SCALING
    ours = {pairs: get(f"BM_Scaling_Ours/{pairs}", "items_per_second") for pairs in (1, 2, 4, 8)}
    zmq = {pairs: get(f"BM_Scaling_ZmqDecoding/{pairs}", "items_per_second")
           for pairs in (1, 2, 4, 8)}
    for pairs in (2, 4, 8):
        rows.row(f"scaling, ours: {pairs} pairs / 1 pair (aggregate events/s)",
                 ratio(ours[pairs], ours[1]), ">= 5" if pairs == 8 else "",
                 (lambda r: r >= 5) if pairs == 8 else None,
                 f"{rate(ours[pairs])} vs {rate(ours[1])}", optional=family)
    # The bus alone at one pair (a raw receiver that reads every field) against ZeroMQ whose
    # subscriber decodes the same values: >= 1.0; at 8 pairs >= 0.9.
    targets = {1: 1.0, 8: 0.9}
    for pairs in (1, 2, 4, 8):
        target = targets.get(pairs)
        cpu = (f"; CPU ns/item publisher/receiver ours "
               f"{figure(get(f'BM_Scaling_Ours/{pairs}', 'publisher_cpu_ns'), 4)}/"
               f"{figure(get(f'BM_Scaling_Ours/{pairs}', 'receiver_cpu_ns'), 4)}, zmq "
               f"{figure(get(f'BM_Scaling_ZmqDecoding/{pairs}', 'publisher_cpu_ns'), 4)}/"
               f"{figure(get(f'BM_Scaling_ZmqDecoding/{pairs}', 'receiver_cpu_ns'), 4)}")
        rows.row(f"scaling, {pairs} pairs: ours / ZeroMQ inproc pairs (aggregate events/s)",
                 ratio(ours[pairs], zmq[pairs]), f">= {target}" if target else "",
                 (lambda r, t=target: r >= t) if target else None,
                 f"ours {rate(ours[pairs])}, zmq {rate(zmq[pairs])}{cpu}", optional=family)


def nats_rows(rows):
    """Our bus over NATS beside raw libnats, when ei_bench_nats ran (bench/run.sh, a server)."""
    get = rows.get
    family = NATS
    # Raw libnats in both of its settings: batched (SendAsap off, its best for a stream) is the
    # stream's target; at once (SendAsap on, as our bus connects) is its best for a round trip.
    for values in (8, 250):
        ours = get(f"BM_Nats_Throughput_Ours/{values}", "items_per_second")
        raw = get(f"BM_Nats_Throughput_Raw/{values}", "items_per_second")
        batched = get(f"BM_Nats_Throughput_RawBatched/{values}", "items_per_second")
        frame = get(f"BM_Nats_Throughput_Raw/{values}", "frame_bytes")
        rows.row(f"NATS throughput, {values} values ({figure(frame)}-byte frames): "
                 "ours / raw libnats batched (SendAsap off)", ratio(ours, batched), ">= 0.9",
                 lambda r: r >= 0.9,
                 f"ours {rate(ours)}, raw batched {rate(batched)} (module process to host)",
                 optional=family)
        rows.row(f"NATS throughput, {values} values: ours / raw libnats at once (SendAsap on)",
                 ratio(ours, raw), "", None, f"raw at once {rate(raw)}", optional=family)
    ours50 = get("BM_Nats_RoundTrip_Ours", "p50_us")
    ours90 = get("BM_Nats_RoundTrip_Ours", "p90_us")
    ours99 = get("BM_Nats_RoundTrip_Ours", "p99_us")
    raw50 = get("BM_Nats_RoundTrip_Raw", "p50_us")
    raw90 = get("BM_Nats_RoundTrip_Raw", "p90_us")
    raw99 = get("BM_Nats_RoundTrip_Raw", "p99_us")
    request = get("BM_Nats_RoundTrip_Raw", "request_bytes")
    reply = get("BM_Nats_RoundTrip_Raw", "reply_bytes")
    host_cpu = ", ".join(
        f"{label} {figure(us(get(name, 'cpu_process_ns')))}"
        for label, name in (("ours", "BM_Nats_RoundTrip_Ours"), ("raw", "BM_Nats_RoundTrip_Raw")))
    rows.row("NATS round trip p50: ours setInformationItem / raw natsConnection_Request "
             "at once (SendAsap on)",
             ratio(ours50, raw50), "<= 1.1", lambda r: r <= 1.1,
             f"p50 ours {figure(ours50)} us, raw {figure(raw50)} us "
             f"({figure(request)}-byte request, {figure(reply)}-byte reply); host process's CPU "
             f"us per round trip: {host_cpu}", optional=family)
    batched50 = get("BM_Nats_RoundTrip_RawBatched", "p50_us")
    rows.row("NATS round trip p50: ours / raw batched (SendAsap off)", ratio(ours50, batched50),
             "", None, f"raw batched {figure(batched50)} us: libnats's flusher's delay",
             optional=family)
    again50 = get("BM_Nats_RoundTrip_RawRepublishing", "p50_us")
    rows.row("NATS round trip p50: ours / raw whose replier publishes the item first",
             ratio(ours50, again50), "", None,
             f"raw with the item {figure(again50)} us: the republication's share", optional=family)
    note50 = get("BM_Nats_Notification_Ours", "p50_us")
    noteRaw50 = get("BM_Nats_Notification_Raw", "p50_us")
    rows.row("NATS single notification on an idle bus, asked for and heard, p50: ours / raw at "
             "once (SendAsap on)", ratio(note50, noteRaw50), "", None,
             f"ours {figure(note50)} us, raw {figure(noteRaw50)} us; p99 ours "
             f"{figure(get('BM_Nats_Notification_Ours', 'p99_us'))} us", optional=family)
    rows.row("NATS round trip: ours p99 / p50", ratio(ours99, ours50), "", None,
             f"p90 {figure(ours90)} us, p99 {figure(ours99)} us", optional=family)
    rows.row("NATS round trip: raw p99 / p50", ratio(raw99, raw50), "", None,
             f"p90 {figure(raw90)} us, p99 {figure(raw99)} us", optional=family)
    for kind, label in (("Ours", "ours"), ("Raw", "raw")):
        one = get(f"BM_Nats_Scaling_{kind}/1", "items_per_second")
        for pairs in (2, 4):
            many = get(f"BM_Nats_Scaling_{kind}/{pairs}", "items_per_second")
            rows.row(f"NATS scaling, {label}: {pairs} module/host process pairs / 1 "
                     "(8 values, aggregate items/s)", ratio(many, one), "", None,
                     f"{rate(many)} vs {rate(one)}", optional=family)


def shown(value, check):
    text = f"{value:.3g}"
    if check is not None and check(float(text)) != check(value):
        text = f"{value:.4g}"  # rounded, it would read as the other verdict
    return text


def table(repetitions):
    made = [build(Rows(runs)).made for runs in repetitions]
    middle = build(Rows(median_runs(repetitions)))
    rows = []
    for index, (what, _, target, check, detail, needed, optional) in enumerate(middle.made):
        row = Row(what, target, check, needed, optional)
        row.values = [one[index][1] for one in made if one[index][1] is not None]
        row.detail = detail
        rows.append(row)
    return rows, middle.missing


def verdict(row):
    """The median against the target, or, where the target asks for a share of the
    repetitions, that share."""
    met = sum(1 for value in row.values if row.check(value))
    if row.needed is None:
        return "PASS" if row.check(statistics.median(row.values)) else "MISS"
    return "PASS" if met >= math.ceil(row.needed * len(row.values) - 1e-9) else "MISS"


def run_notes(paths):
    """The lines of each results folder's run.txt (bench/run.sh: the CPUs allowed, the pinning,
    the load average, the date, the commit), or a note that a folder has none."""
    notes = []
    for path in paths:
        try:
            with open(os.path.join(path, "run.txt"), encoding="utf-8") as handle:
                lines = [line.strip() for line in handle if line.strip()]
        except OSError:
            lines = ["no run.txt: CPUs allowed, pinning, load and commit not recorded"]
        prefix = f"{path}: " if len(paths) > 1 else ""
        notes.extend(prefix + line for line in lines)
    return notes


def print_table(rows, missing, count, notes=()):
    print(f"Benchmark ratios, {datetime.date.today().isoformat()}: {count} paired repetitions; "
          "the median of the per-repetition ratios, their range, the repetitions that met the "
          "target; figures are medians")
    print(f"Machine: {machine()}")
    if notes:
        print()
        for note in notes:
            print(f"- {note}")
    print()
    print("| measure | median | range | target | met | result | figures |")
    print("|---|---|---|---|---|---|---|")
    left_out = {}
    for row in rows:
        if not row.values:
            if row.optional:
                left_out.setdefault(row.optional, []).append(row.what)
                continue
            result = "MISS (no data)" if row.check else ""
            print(f"| {row.what} | - | | {row.target} | | {result} | {row.detail} |")
            continue
        median = statistics.median(row.values)
        spread = f"{min(row.values):.3g} .. {max(row.values):.3g}"
        if row.check is None:
            print(f"| {row.what} | {shown(median, None)} | {spread} | | | | {row.detail} |")
            continue
        met = sum(1 for value in row.values if row.check(value))
        print(f"| {row.what} | {shown(median, row.check)} | {spread} | {row.target} | "
              f"{met}/{len(row.values)} | {verdict(row)} | {row.detail} |")
    for family, left in left_out.items():
        print()
        print(f"Not measured, {len(left)} rows left out: {family}.")
    # Figures of the families that may be absent are told above, not listed here.
    absent = sorted(name for name in missing if not name.startswith(("BM_Scaling_", "BM_Nats_")))
    if absent:
        print()
        print("missing from the results: " + ", ".join(absent))


def main(paths):
    folders = repetition_folders(paths)
    repetitions = [load_repetition(folder) for folder in folders]
    if not any(repetitions):
        sys.exit("no benchmark results in " + ", ".join(paths))
    rows, missing = table(repetitions)
    print_table(rows, missing, len(repetitions), run_notes(paths))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
