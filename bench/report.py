#!/usr/bin/env python3
"""Turns the JSON output of the benchmark programs of one run into the table
of scripts/bench: formwick beside its best peer and beside the limit, with
the ratios and the targets.

    report.py [--details FILE] RESULT.json...
    report.py --e2e RESULTS.tsv       (the table of scripts/bench-e2e)

Values are the medians of the repetitions (a single run where only one was
made).  Every ratio compares numbers of the same run.
"""
import json
import math
import sys

PROCESS_PEERS = ["php-cgi", "poco", "cgicc"]


def load(paths):
    """name -> {"seconds", "bps", "peak", "single", "error"} from the medians,
    or from the runs themselves where a benchmark was run once."""
    medians, singles, errors = {}, {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            # Without what Google Benchmark appends: "/manual_time",
            # "/iterations:1", "/repeats:1" ...
            name = "/".join(part for part in b.get("run_name", b["name"]).split("/")
                            if ":" not in part and part not in ("manual_time", "real_time"))
            if b.get("error_occurred"):
                errors[name] = b.get("error_message", "error")
                continue
            unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
            entry = {
                "seconds": b["real_time"] * unit,
                "bps": b.get("bytes_per_second"),
                "peak": b.get("peak_MiB"),
                "single": bool(b.get("single_run")),
            }
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians[name] = entry
            else:
                singles.setdefault(name, []).append(entry)
    results = {}
    for name, runs in singles.items():
        if name not in medians:
            runs = sorted(runs, key=lambda r: r["seconds"])
            results[name] = runs[len(runs) // 2]
    results.update(medians)
    for name, message in errors.items():
        if name not in results:
            results[name] = {"error": message}
    return results


def fmt_time(seconds):
    if seconds >= 10:
        return "%.1f s" % seconds
    if seconds >= 1:
        return "%.2f s" % seconds
    return "%.1f ms" % (seconds * 1e3)


def fmt_speed(bps):
    return "%.2f GB/s" % (bps / 1e9)


def fmt_ratio(x):
    return "%.2fx" % x


def describe(entry, kind):
    if entry is None:
        return "not run"
    if "error" in entry:
        message = entry["error"]
        if message.startswith("stopped after "):
            return "> " + message[len("stopped after "):]
        return "error: " + message
    if kind == "time":
        text = fmt_time(entry["seconds"])
    elif kind == "speed":
        text = fmt_speed(entry["bps"])
    else:
        text = "%.1f MiB" % entry["peak"]
    if entry.get("single"):
        text += " (1 run)"
    return text


def ok(entry, field):
    return entry is not None and "error" not in entry and entry.get(field) is not None


class Table:
    def __init__(self, header):
        self.header = header
        self.rows = []

    def add(self, *cells):
        self.rows.append([str(c) for c in cells])

    def render(self):
        widths = [len(h) for h in self.header]
        for row in self.rows:
            widths = [max(w, len(c)) for w, c in zip(widths, row)]
        line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
        out = [line(self.header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
        out += [line(r) for r in self.rows]
        return "\n".join(out)


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def e2e(path):
    """The table of scripts/bench-e2e from its rounds."""
    rates, times, problems, counts = {}, {}, {}, {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "uploads_10KiB":
                _, who, _, rate, requests, stored, bad = fields
                rate, requests, stored, bad = float(rate), int(requests), int(stored), int(bad)
                counts.setdefault(who, [0, 0])
                counts[who][0] += stored
                counts[who][1] += requests
                if requests == 0 or bad > 0 or stored < 0.95 * requests:
                    problems.setdefault(("rate", who), "stored %d of %d requests, %d failed" % (
                        stored, requests, bad))
                rates.setdefault(who, []).append(rate)
            elif fields[0] == "upload_100MiB":
                _, who, _, seconds, code, good = fields
                if good != "1":
                    problems.setdefault(("time", who), "failed (HTTP %s)" % code)
                else:
                    times.setdefault(who, []).append(float(seconds))
    rate = {w: median(v) for w, v in rates.items() if ("rate", w) not in problems}
    time = {w: median(v) for w, v in times.items() if ("time", w) not in problems}
    peers = ["cgicc", "poco", "php-cgi"]

    def show(kind, who):
        if (kind, who) in problems:
            return "error: " + problems[(kind, who)]
        if kind == "rate":
            return "%.0f/s" % rate[who] if who in rate else "not run"
        return fmt_time(time[who]) if who in time else "not run"

    table = Table(["workload (lighttpd, mod_cgi)", "formwick (upload.cgi)", "best peer",
                   "limit (copying C CGI)", "formwick/limit", "best peer/formwick", "target", "met"])
    f, lim = rate.get("formwick"), rate.get("limit")
    best = max(((p, rate[p]) for p in peers if p in rate), key=lambda pr: pr[1], default=None)
    table.add("10 KiB uploads per second", show("rate", "formwick"),
              "%s %s" % (best[0], show("rate", best[0])) if best else "none", show("rate", "limit"),
              fmt_ratio(f / lim) if f and lim else "-",
              fmt_ratio(f / best[1]) if f and best else "-", ">= 0.9x the limit's rate",
              "?" if not (f and lim) else ("yes" if f >= 0.9 * lim else "NO"))
    f, lim = time.get("formwick"), time.get("limit")
    best = min(((p, time[p]) for p in peers if p in time), key=lambda pt: pt[1], default=None)
    php = time.get("php-cgi")
    held = None
    if f and lim and php:
        held = f <= 2 * lim and f < php
    table.add("one 100 MiB upload", show("time", "formwick"),
              "%s %s" % (best[0], show("time", best[0])) if best else "none", show("time", "limit"),
              fmt_ratio(f / lim) if f and lim else "-",
              fmt_ratio(best[1] / f) if f and best else "-", "<= 2x the limit, faster than php-cgi",
              "?" if held is None else ("yes" if held else "NO"))
    print(table.render())
    print()
    print("Medians of the rounds, all from this run.  Rates: formwick/limit is formwick's rate over")
    print("the limit's; best peer/formwick how many times formwick's rate the best peer's.  Times:")
    print("formwick/limit is formwick's time over the limit's; best peer/formwick how many times")
    print("faster formwick is.")
    detail = []
    for who in ["limit", "formwick"] + peers:
        if who in rates or who in times or ("time", who) in problems:
            stored, requests = counts.get(who, [0, 0])
            detail.append("%s: %s (stored %d of %d requests), 100 MiB %s" % (
                who, show("rate", who), stored, requests, show("time", who)))
    print("Every contender: " + "; ".join(detail))


def main(argv):
    if len(argv) == 3 and argv[1] == "--e2e":
        e2e(argv[2])
        return
    details_path = None
    if len(argv) > 2 and argv[1] == "--details":
        details_path = argv[2]
        argv = argv[:1] + argv[3:]
    r = load(argv[1:])
    table = Table(["workload", "formwick", "best peer", "limit", "formwick/limit",
                   "best peer/formwick", "target", "met"])
    details = Table(["benchmark", "median", "peak memory"])
    for name in sorted(r):
        e = r[name]
        kind = "speed" if name.startswith("codec/") else "time"
        peak = "%.1f MiB" % e["peak"] if ok(e, "peak") else ""
        details.add(name, describe(e, kind), peak)

    def verdict(holds):
        return "?" if holds is None else ("yes" if holds else "NO")

    # ---- Whole CGI processes: time, lower is better.
    workloads = sorted({n.split("/")[1] for n in r if n.startswith("gather/")})
    uploads = [w for w in workloads if w.startswith("upload_")]
    titles = {"fields_20000": "multipart, 20,000 text fields (CGI process)",
              "pairs_200000": "URL-encoded, 200,000 pairs over 16 names (CGI process)"}
    for w in uploads + ["fields_20000", "pairs_200000"]:
        if w not in workloads:
            continue
        f = r.get("gather/%s/formwick" % w)
        lim = r.get("gather/%s/limit" % w)
        peers = [(p, r.get("gather/%s/%s" % (w, p))) for p in PROCESS_PEERS]
        timed = [(p, e) for p, e in peers if ok(e, "seconds")]
        best = min(timed, key=lambda pe: pe[1]["seconds"]) if timed else None
        f_lim = f["seconds"] / lim["seconds"] if ok(f, "seconds") and ok(lim, "seconds") else None
        speedup = (best[1]["seconds"] / f["seconds"]
                   if best and ok(f, "seconds") else None)
        if w.startswith("upload_"):
            title = "multipart upload of %s, gathered to a file (CGI process)" % w[len("upload_"):]
            target = "<= 2x limit, faster than every peer"
            held = None
            if f_lim is not None and speedup is not None:
                held = f_lim <= 2 and all(
                    "error" in e or e["seconds"] > f["seconds"] for _, e in peers if e)
        elif w == "fields_20000":
            title, target = titles[w], "faster than cgicc"
            c = r.get("gather/%s/cgicc" % w)
            held = (f["seconds"] < c["seconds"]) if ok(f, "seconds") and ok(c, "seconds") else None
        else:
            title, target = titles[w], "faster than php-cgi"
            p = r.get("gather/%s/php-cgi" % w)
            held = (f["seconds"] < p["seconds"]) if ok(f, "seconds") and ok(p, "seconds") else None
        table.add(title, describe(f, "time"),
                  "%s %s" % (best[0], describe(best[1], "time")) if best else "none",
                  describe(lim, "time"),
                  fmt_ratio(f_lim) if f_lim is not None else "-",
                  fmt_ratio(speedup) if speedup is not None else "-",
                  target, verdict(held))

    # ---- Distinct names, in process, and how they grow.
    counts = sorted({int(n.split("/")[1][len("names_"):]) for n in r
                     if n.startswith("inproc/names_")})
    in_peers = ["cgicc", "poco"]
    for n in counts:
        f = r.get("inproc/names_%d/formwick" % n)
        timed = [(p, r.get("inproc/names_%d/%s" % (n, p))) for p in in_peers]
        timed = [(p, e) for p, e in timed if ok(e, "seconds")]
        best = min(timed, key=lambda pe: pe[1]["seconds"]) if timed else None
        speedup = best[1]["seconds"] / f["seconds"] if best and ok(f, "seconds") else None
        table.add("URL-encoded, %dk distinct names (in process)" % (n // 1000), describe(f, "time"),
                  "%s %s" % (best[0], describe(best[1], "time")) if best else "none", "-", "-",
                  fmt_ratio(speedup) if speedup is not None else "-", "", "")
    if len(counts) >= 2:
        lo, hi = counts[0], counts[-1]
        linear = hi / lo
        nlogn = linear * math.log(hi) / math.log(lo)

        def growth(who):
            a = r.get("inproc/names_%d/%s" % (lo, who))
            b = r.get("inproc/names_%d/%s" % (hi, who))
            if ok(a, "seconds") and ok(b, "seconds"):
                return b["seconds"] / a["seconds"]
            return None

        fg = growth("formwick")
        peer_text = []
        for p in in_peers:
            g = growth(p)
            if g is not None:
                peer_text.append("%s %.1fx" % (p, g))
            elif p in {n.split("/")[2] for n in r if n.startswith("inproc/")}:
                # Some count stopped at the bound: its times, count by count.
                peer_text.append("%s %s" % (p, ", ".join(
                    "%dk %s" % (m // 1000, describe(r.get("inproc/names_%d/%s" % (m, p)), "time"))
                    for m in counts)))
        table.add("growth of time, %dk -> %dk names (%.1fx = linear)" % (lo // 1000, hi // 1000, linear),
                  fmt_ratio(fg) if fg is not None else "-", "; ".join(peer_text) or "none", "linear",
                  "-", "-", "n log n: %.2fx, +10%% for noise and caches" % nlogn,
                  verdict(fg <= nlogn * 1.1 if fg is not None else None))

    # ---- Codecs: throughput, higher is better.
    codec_rows = [
        ("base64_encode", "base64 encode", 1.0, "at or above OpenSSL", "openssl"),
        ("base64_decode", "base64 decode", 1.0, "at or above OpenSSL", "openssl"),
        ("hex_encode", "hex encode", 1.0, "at or above OpenSSL", "openssl"),
        ("hex_decode", "hex decode", 1.0, "at or above OpenSSL", "openssl"),
        ("url_encode_random", "URL encode, random bytes", 2.0, ">= 2x the best peer", None),
        ("url_encode_form", "URL encode, form text", 2.0, ">= 2x the best peer", None),
        ("url_decode_random", "URL decode, random bytes", 2.0, ">= 2x the best peer", None),
        ("url_decode_form", "URL decode, form text", 2.0, ">= 2x the best peer", None),
        ("entity_encode", "entity encode, form text", 2.0, ">= 2x glib", "glib"),
    ]
    limit = r.get("codec/memcpy/limit")
    for op, title, factor, target, judged_against in codec_rows:
        f = r.get("codec/%s/formwick" % op)
        if f is None:
            continue
        peers = [(n.split("/")[2], r[n]) for n in r
                 if n.startswith("codec/%s/" % op) and not n.endswith("/formwick")]
        peers = [(p, e) for p, e in peers if ok(e, "bps")]
        best = max(peers, key=lambda pe: pe[1]["bps"]) if peers else None
        judged = dict(peers).get(judged_against) if judged_against else (best[1] if best else None)
        f_lim = limit["bps"] / f["bps"] if ok(limit, "bps") and ok(f, "bps") else None
        speedup = f["bps"] / best[1]["bps"] if best and ok(f, "bps") else None
        held = f["bps"] >= factor * judged["bps"] if judged and ok(f, "bps") else None
        table.add("%s, 1 MiB" % title, describe(f, "speed"),
                  "%s %s" % (best[0], describe(best[1], "speed")) if best else "none",
                  "memcpy " + describe(limit, "speed") if limit else "-",
                  fmt_ratio(f_lim) if f_lim is not None else "-",
                  fmt_ratio(speedup) if speedup is not None else "-", target, verdict(held))

    # ---- Peak memory of the large upload: lower is better.
    for w in [w for w in workloads if w.startswith("peak_")]:
        f = r.get("gather/%s/formwick" % w)
        lim = r.get("gather/%s/limit" % w)
        peers = [(p, r.get("gather/%s/%s" % (w, p))) for p in PROCESS_PEERS]
        peers = [(p, e) for p, e in peers if ok(e, "peak")]
        best = min(peers, key=lambda pe: pe[1]["peak"]) if peers else None
        f_lim = f["peak"] / lim["peak"] if ok(f, "peak") and ok(lim, "peak") else None
        ratio = best[1]["peak"] / f["peak"] if best and ok(f, "peak") else None
        table.add("peak memory gathering a %s upload" % w[len("peak_"):], describe(f, "memory"),
                  "%s %s" % (best[0], describe(best[1], "memory")) if best else "none",
                  describe(lim, "memory"), fmt_ratio(f_lim) if f_lim is not None else "-",
                  fmt_ratio(ratio) if ratio is not None else "-", "under 8 MiB",
                  verdict(f["peak"] < 8 if ok(f, "peak") else None))

    print(table.render())
    print()
    print("Medians of the repetitions, all from this run.  formwick/limit: formwick's time over")
    print("the limit's (for memory: its peak over the limit's).  best peer/formwick: how many")
    print("times faster (for memory: smaller) formwick is than the best peer; below 1 it is slower.")
    print("\"> N s\": stopped at the time bound; \"(1 run)\": too slow to repeat.")
    if details_path:
        with open(details_path, "w") as f:
            f.write(details.render() + "\n")
        print("Every contender: %s" % details_path)


if __name__ == "__main__":
    main(sys.argv)
