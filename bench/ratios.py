#!/usr/bin/env python3
"""Prints the ratio table of one benchmark run: ours over each peer and floor, and each target.

Usage: ratios.py RESULT.json [RESULT.json ...]  (Google Benchmark JSON, aggregates of >= 5
repetitions). Every figure is the median over the repetitions.
"""
import datetime
import json
import os
import platform
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(paths):
    medians = {}
    for path in paths:
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        if not text.strip():
            # A program whose filter matched nothing, or that had nothing to measure on.
            print(f"{path}: no results", file=sys.stderr)
            continue
        data = json.loads(text)
        for run in data["benchmarks"]:
            if run.get("aggregate_name") != "median":
                continue
            # "BM_X/8/real_time" and "BM_X/manual_time" are looked up as "BM_X/8" and "BM_X".
            name = run["run_name"]
            for suffix in ("/real_time", "/manual_time"):
                name = name.replace(suffix, "")
            name = "/".join(part for part in name.split("/") if not part.startswith("iterations:"))
            run["time_ns"] = run["real_time"] * TO_NS[run.get("time_unit", "ns")]
            medians[name] = run
    return medians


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


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []
        self.notes = []
        self.missing = []

    def get(self, name, field):
        run = self.runs.get(name)
        if run is None or field not in run:
            self.missing.append(f"{name}:{field}")
            return None
        return float(run[field])

    def row(self, what, value, target=None, check=None, detail=""):
        if value is None:
            verdict = "n/a" if check is None else "MISS (no data)"
            text = "-"
        else:
            verdict = "" if check is None else ("PASS" if check(value) else "MISS")
            text = f"{value:.3g}"
            if check is not None and check(float(text)) != check(value):
                text = f"{value:.4g}"  # rounded, it would read as the other verdict
        self.rows.append((what, text, target or "", verdict, detail))

    def note(self, text):
        self.notes.append(text)

    def print(self):
        print(f"Benchmark ratios, {datetime.date.today().isoformat()}: medians of the repetitions")
        print(f"Machine: {machine()}")
        print()
        print("| measure | ratio | target | result | figures |")
        print("|---|---|---|---|---|")
        for what, value, target, verdict, detail in self.rows:
            print(f"| {what} | {value} | {target} | {verdict} | {detail} |")
        for text in self.notes:
            print()
            print(text)
        if self.missing:
            print()
            print("missing from the results: " + ", ".join(sorted(set(self.missing))))


def ratio(a, b):
    return None if a is None or b in (None, 0) else a / b


def main(paths):
    table = Table(load(paths))
    get = table.get

    for values, label in ((8, "56 B"), (250, "1 KiB")):
        ours = get(f"BM_Throughput_Ours/{values}", "items_per_second")
        zmq = get(f"BM_Throughput_ZmqPubSub/{values}", "items_per_second")
        queue = get(f"BM_Throughput_CvQueue/{values}", "items_per_second")
        figures = f"ours {ours or 0:.0f}/s, zmq {zmq or 0:.0f}/s, cv queue {queue or 0:.0f}/s"
        table.row(f"throughput {label}: ours / ZeroMQ PUB/SUB", ratio(ours, zmq), ">= 1.15",
                  lambda r: r >= 1.15, figures)
        table.row(f"throughput {label}: ours / cv queue (floor)", ratio(ours, queue))
    two = get("BM_Throughput_TwoModules/8", "items_per_second")
    one = get("BM_Throughput_Ours/8", "items_per_second")
    table.row("scaling: 2 modules + 2 clients / 1 + 1 (56 B, events/s)", ratio(two, one), "", None,
              f"{two or 0:.0f}/s vs {one or 0:.0f}/s")

    ours50 = get("BM_RoundTrip_Ours", "p50_us")
    ours90 = get("BM_RoundTrip_Ours", "p90_us")
    ours99 = get("BM_RoundTrip_Ours", "p99_us")
    zmq50 = get("BM_RoundTrip_ZmqReqRep", "p50_us")
    pong50 = get("BM_RoundTrip_CvPingPong", "p50_us")
    figures = (f"p50 ours {ours50 or 0:.2f} us, zmq {zmq50 or 0:.2f} us, "
               f"ping-pong {pong50 or 0:.2f} us; ours p90 {ours90 or 0:.2f} us, "
               f"p99 {ours99 or 0:.2f} us")
    table.row("round trip p50: ours / ZeroMQ REQ/REP", ratio(ours50, zmq50), "<= 1",
              lambda r: r <= 1.0, figures)
    table.row("round trip p50: ours / cv ping-pong (floor)", ratio(ours50, pong50), "<= 1.2",
              lambda r: r <= 1.2)
    table.row("round trip: ours p99 / ours p50", ratio(ours99, ours50), "<= 2.5",
              lambda r: r <= 2.5)

    big = get("BM_DecodeItem/65535", "time_ns")
    mid = get("BM_DecodeItem/1024", "time_ns")
    table.row("decode: time K=65535 / K=1024", ratio(big, mid), "45 .. 96",
              lambda r: 45 <= r <= 96)
    for count in (1, 64, 1024, 65535):
        ours = get(f"BM_DecodeItem/{count}", "time_ns")
        floor = get(f"BM_DecodeFloor/{count}", "time_ns")
        table.row(f"decode K={count}: ours / field reads (floor)", ratio(ours, floor), "<= 2",
                  lambda r: r <= 2.0, f"{ours or 0:.0f} ns vs {floor or 0:.0f} ns")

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
        strict_ratio = ratio(strict, copy)
        target = "<= 1.5" if count <= 8 else ""
        table.row(f"fan-out N={count}: (ours - without fan-out - N virtual calls) / "
                  "(mutex, copy, unlock)",
                  ratio(over, copy), target, (lambda r: r <= 1.5) if count <= 8 else None,
                  f"ours {ours or 0:.1f} ns, without fan-out {without or 0:.1f} ns, "
                  f"calls {calls or 0:.1f} ns, mutex+copy {copy or 0:.1f} ns; "
                  f"with only the field reads ({decode or 0:.1f} ns) taken off "
                  f"{strict_ratio if strict_ratio is not None else 0:.3g}")

    for count in (0, 1, 4, 8, 16):
        allocs = get(f"BM_EngineState/{count}", "allocs_per_event")
        table.row(f"allocations per engine-state event, N={count}", allocs,
                  "0" if count <= 8 else "", (lambda a: a == 0) if count <= 8 else None)
    for count in (1, 65535):
        table.row(f"allocations per item decoded (callback), K={count}",
                  get(f"BM_DecodeItem/{count}", "allocs_per_event"))
    for values, label in ((8, "56 B"), (250, "1 KiB")):
        table.row(f"allocations per event end to end, all threads, {label}",
                  get(f"BM_Allocations_Notification/{values}", "allocs_per_event"))
    table.row("allocations per request round trip, all threads",
              get("BM_Allocations_RoundTrip", "allocs_per_event"))
    nats_rows(table)
    table.print()


def nats_rows(table):
    """Our bus over NATS beside raw libnats, when ei_bench_nats ran (bench/run.sh, a server)."""
    if not any(name.startswith("BM_Nats_") for name in table.runs):
        table.note("NATS transport: not measured (no ei_bench_nats results: no NATS transport in "
                   "this build, no nats-server, or a filter that left them out)")
        return
    get = table.get
    for values in (8, 250):
        ours = get(f"BM_Nats_Throughput_Ours/{values}", "items_per_second")
        raw = get(f"BM_Nats_Throughput_Raw/{values}", "items_per_second")
        frame = get(f"BM_Nats_Throughput_Raw/{values}", "frame_bytes")
        table.row(f"NATS throughput, {values} values ({frame or 0:.0f}-byte frames): "
                  "ours / raw libnats", ratio(ours, raw), ">= 0.9", lambda r: r >= 0.9,
                  f"ours {ours or 0:.0f}/s, raw {raw or 0:.0f}/s (module process to host)")
    ours50 = get("BM_Nats_RoundTrip_Ours", "p50_us")
    ours90 = get("BM_Nats_RoundTrip_Ours", "p90_us")
    ours99 = get("BM_Nats_RoundTrip_Ours", "p99_us")
    raw50 = get("BM_Nats_RoundTrip_Raw", "p50_us")
    raw90 = get("BM_Nats_RoundTrip_Raw", "p90_us")
    raw99 = get("BM_Nats_RoundTrip_Raw", "p99_us")
    request = get("BM_Nats_RoundTrip_Raw", "request_bytes")
    reply = get("BM_Nats_RoundTrip_Raw", "reply_bytes")
    table.row("NATS round trip p50: ours setInformationItem / raw natsConnection_Request",
              ratio(ours50, raw50), "<= 1.2", lambda r: r <= 1.2,
              f"p50 ours {ours50 or 0:.1f} us, raw {raw50 or 0:.1f} us "
              f"({request or 0:.0f}-byte request, {reply or 0:.0f}-byte reply)")
    again50 = get("BM_Nats_RoundTrip_RawRepublishing", "p50_us")
    table.row("NATS round trip p50: ours / raw whose replier publishes the item first",
              ratio(ours50, again50), "", None,
              f"raw with the item {again50 or 0:.1f} us: the republication's share")
    table.row("NATS round trip: ours p99 / p50", ratio(ours99, ours50), "", None,
              f"p90 {ours90 or 0:.1f} us, p99 {ours99 or 0:.1f} us")
    table.row("NATS round trip: raw p99 / p50", ratio(raw99, raw50), "", None,
              f"p90 {raw90 or 0:.1f} us, p99 {raw99 or 0:.1f} us")
    for kind, label in (("Ours", "ours"), ("Raw", "raw")):
        one = get(f"BM_Nats_Scaling_{kind}/1", "items_per_second")
        for pairs in (2, 4):
            many = get(f"BM_Nats_Scaling_{kind}/{pairs}", "items_per_second")
            table.row(f"NATS scaling, {label}: {pairs} module/host process pairs / 1 "
                      "(8 values, aggregate items/s)", ratio(many, one), "", None,
                      f"{many or 0:.0f}/s vs {one or 0:.0f}/s")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
