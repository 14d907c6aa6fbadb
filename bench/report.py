#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the JSON output of the benchmark programs of one run into the table
of scripts/bench: formwick beside its best peer and beside the limit, with
the ratios and the targets.

    report.py [--details FILE] RESULT.json...
    report.py --e2e RESULTS.tsv       (the tables of scripts/bench-e2e)

Values are the medians of the repetitions (a single run where only one was
made).  Every ratio compares numbers of the same run.
"""
import json
import math
import sys

PROCESS_PEERS = ["php-cgi", "poco", "cgicc"]


def load(paths):
    """name -> {"seconds", "cpu", "bps", "peak", "label", "single", "error"}
    from the medians, or from the runs themselves where a benchmark was run
    once.  Where a benchmark also reports the statistic "max", its entry
    holds that too, under "max"."""
    medians, maxima, singles, errors = {}, {}, {}, {}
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
            # Fitted complexities (BigO, RMS) carry no time.
            if "real_time" not in b:
                continue
            unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
            entry = {
                "seconds": b["real_time"] * unit,
                "cpu": b.get("cpu_seconds", b["cpu_time"] * unit),
                "bps": b.get("bytes_per_second"),
                "peak": b.get("peak_MiB"),
                "body": b.get("body_bytes"),
                "label": b.get("label", ""),
                "single": bool(b.get("single_run")),
            }
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians[name] = entry
                elif b.get("aggregate_name") == "max":
                    maxima[name] = entry
            else:
                singles.setdefault(name, []).append(entry)
    results = {}
    for name, runs in singles.items():
        if name not in medians:
            by_time = sorted(runs, key=lambda r: r["seconds"])
            results[name] = dict(by_time[len(by_time) // 2])
            peaks = [r["peak"] for r in runs if r["peak"] is not None]
            if peaks:
                results[name]["max"] = dict(results[name], peak=max(peaks))
    results.update(medians)
    for name, entry in maxima.items():
        if name in results:
            results[name]["max"] = entry
    for name, message in errors.items():
        if name not in results:
            results[name] = {"error": message}
    return results


def fmt_time(seconds):
    if seconds >= 10:
        return "%.1f s" % seconds
    if seconds >= 1:
        return "%.2f s" % seconds
    if seconds < 1e-3:
        return "%.0f us" % (seconds * 1e6)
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
        if message.startswith("skipped"):
            return message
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


def e2e_rounds(path):
    """part -> (rates, times, problems, counts) from the rounds of
    scripts/bench-e2e: the figures of each contender, round by round."""
    parts = {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                continue
            part, workload, who = fields[:3]
            rates, times, problems, counts = parts.setdefault(part, ({}, {}, {}, {}))
            if workload == "uploads_10KiB":
                _, _, _, _, rate, requests, stored, bad, unexpected, stores = fields
                rate, requests, stored = float(rate), int(requests), int(stored)
                bad, unexpected = int(bad), int(unexpected)
                counts.setdefault(who, [0, 0, stores == "1"])
                counts[who][0] += stored
                counts[who][1] += requests
                if requests == 0 or bad > 0 or unexpected > 0 or (
                        stores == "1" and stored < 0.95 * requests):
                    problems.setdefault(("rate", who), "%d of %d requests failed or answered "
                                        "otherwise, %d files stored" % (max(bad, unexpected),
                                                                         requests, stored))
                rates.setdefault(who, []).append(rate)
            elif workload == "upload_100MiB":
                _, _, _, _, seconds, code, good = fields
                if good != "1":
                    problems.setdefault(("time", who), "failed (HTTP %s)" % code)
                else:
                    times.setdefault(who, []).append(float(seconds))
    return parts


def e2e(path):
    """The tables of scripts/bench-e2e from its rounds."""
    parts = e2e_rounds(path)
    if "cgi" in parts:
        e2e_cgi(*parts["cgi"])
    if "fastcgi" in parts:
        if "cgi" in parts:
            print()
        e2e_fastcgi(*parts["fastcgi"])


def e2e_medians(rates, times, problems):
    rate = {w: median(v) for w, v in rates.items() if ("rate", w) not in problems}
    time = {w: median(v) for w, v in times.items() if ("time", w) not in problems}

    def show(kind, who):
        if (kind, who) in problems:
            return "error: " + problems[(kind, who)]
        if kind == "rate":
            return "%.0f/s" % rate[who] if who in rate else "not run"
        return fmt_time(time[who]) if who in time else "not run"

    return rate, time, show


def e2e_detail(who_all, rates, times, problems, counts, show):
    detail = []
    for who in who_all:
        if who in rates or who in times or ("time", who) in problems:
            stored, requests, stores = counts.get(who, [0, 0, True])
            kept = "stored %d of %d requests" % (stored, requests) if stores else (
                "%d requests" % requests)
            detail.append("%s: %s (%s), 100 MiB %s" % (who, show("rate", who), kept,
                                                       show("time", who)))
    print("Every contender: " + "; ".join(detail))


def e2e_cgi(rates, times, problems, counts):
    """lighttpd running each contender as a CGI program."""
    rate, time, show = e2e_medians(rates, times, problems)
    peers = ["cgicc", "poco", "php-cgi"]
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
    e2e_detail(["limit", "formwick"] + peers, rates, times, problems, counts, show)


def e2e_fastcgi(rates, times, problems, counts):
    """nginx passing each request over FastCGI to as many processes of each
    contender as the machine has cores."""
    rate, time, show = e2e_medians(rates, times, problems)
    who_all = ["formwick", "fcgiwrap", "php-fpm", "limit", "limit-store"]
    table = Table(["workload (nginx, FastCGI, a process per core each)", "formwick worker",
                   "fcgiwrap + upload.cgi", "php-fpm", "limit (libfcgi, discards)",
                   "libfcgi, writes a file"])
    table.add("10 KiB uploads per second", *(show("rate", w) for w in who_all))
    table.add("one 100 MiB upload", *(show("time", w) for w in who_all))
    print(table.render())
    print()

    def verdict(holds):
        return "?" if holds is None else ("yes" if holds else "NO")

    targets = Table(["target", "measured", "met"])
    f = rate.get("formwick")

    def rate_target(title, other, factor, strict=False):
        o = rate.get(other)
        if f is None or o is None:
            targets.add(title, "-", "?")
            return
        ratio = f / o
        targets.add(title, "formwick %.0f/s = %s %s's %.0f/s" % (f, fmt_ratio(ratio), other, o),
                    verdict(ratio > factor if strict else ratio >= factor))

    rate_target("10 KiB: formwick >= 3x fcgiwrap's rate", "fcgiwrap", 3)
    rate_target("10 KiB: formwick above php-fpm's rate", "php-fpm", 1, strict=True)
    rate_target("10 KiB: formwick >= 0.8x the limit's rate", "limit", 0.8)
    f = time.get("formwick")
    for title, other, bound, strict in [
            ("100 MiB: formwick <= 1.5x the limit's time", "limit", 1.5, False),
            ("100 MiB: formwick faster than php-fpm", "php-fpm", 1, True)]:
        o = time.get(other)
        if f is None or o is None:
            targets.add(title, "-", "?")
            continue
        ratio = f / o
        targets.add(title, "formwick %s = %s %s's %s" % (fmt_time(f), fmt_ratio(ratio), other,
                                                         fmt_time(o)),
                    verdict(ratio < bound if strict else ratio <= bound))
    print(targets.render())
    print()
    print("Medians of the rounds, all from this run.  The last column, not a target: the limit")
    print("writing each body to a new file, the file system's share of storing.")
    e2e_detail(who_all, rates, times, problems, counts, show)


UPLOAD_BODIES = [
    ("distinct_names", "URL-encoded, distinct names a0=1&a1=1&..."),
    ("repeated_name", "URL-encoded, one name a&a&a&..."),
    ("text_parts", "multipart, text parts of distinct names"),
    ("header_line_", "multipart, a header line of %s"),
    ("near_misses", "multipart, a file of near-miss delimiters"),
    ("tiny_files", "multipart, tiny file parts"),
    ("stored", "multipart, the upload form"),
]


def size_bytes(text):
    for suffix, factor in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10), ("B", 1)):
        if text.endswith(suffix):
            return int(text[:-len(suffix)]) * factor
    return 0


def spaced(size):
    """"16MiB" as "16 MiB"."""
    digits = len(size) - len(size.lstrip("0123456789"))
    return size[:digits] + " " + size[digits:] if 0 < digits < len(size) else size


def upload_table(r):
    """The upload program's peak memory on hostile bodies: the largest peak
    of the repetitions, against the bound that holds for any body."""
    names = [n for n in r if n.startswith("upload/") and n.count("/") == 2]
    if not names:
        return ""

    def order(name):
        _, kind, size = name.split("/")
        rank = next((i for i, (k, _) in enumerate(UPLOAD_BODIES) if kind.startswith(k)),
                    len(UPLOAD_BODIES))
        return rank, size_bytes(size), size_bytes(kind.rsplit("_", 1)[-1])

    table = Table(["upload.cgi, body on standard input (CGI process)", "peak memory (largest)",
                   "time", "answer (first line)", "target", "met"])
    for name in sorted(names, key=order):
        _, kind, size = name.split("/")
        title = next((t for k, t in UPLOAD_BODIES if kind.startswith(k)), kind)
        if "%s" in title:
            title = title % spaced(kind.rsplit("_", 1)[-1])
        e = r[name]
        top = e.get("max", e) if ok(e, "peak") else e
        held = top["peak"] <= 16 if ok(top, "peak") else None
        table.add("%s, %s" % (title, spaced(size)), describe(top, "memory"), describe(e, "time"),
                  e.get("label", "") if "error" not in e else "-", "<= 16 MiB",
                  "?" if held is None else ("yes" if held else "NO"))
    return (table.render() + "\n\nEach body about its size, with an honest CONTENT_LENGTH, written "
            "into a pipe.\nPeak memory: the largest peak resident set of the repetitions; "
            "time: their median.")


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
              "pairs_200000": "URL-encoded, 200,000 pairs over 16 names (CGI process)",
              "names_100000": "URL-encoded, 100,000 distinct names (CGI process)"}
    for w in uploads + ["fields_20000", "pairs_200000", "names_100000"]:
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
        elif w == "names_100000":
            title, target = titles[w], "<= 1/2 cgicc's time"
            c = r.get("gather/%s/cgicc" % w)
            held = (f["seconds"] <= c["seconds"] / 2) if ok(f, "seconds") and ok(c, "seconds") else None
        else:
            title, target = titles[w], "faster than php-cgi"
            p = r.get("gather/%s/php-cgi" % w)
            held = (f["seconds"] < p["seconds"]) if ok(f, "seconds") and ok(p, "seconds") else None
        def timed(e):
            # The CPU time of the process too, where the workload is judged
            # against a peer by time: it shows how much of a difference a
            # busy machine made.
            text = describe(e, "time")
            if w == "names_100000" and ok(e, "seconds") and e.get("cpu", 0) > 0:
                text += " (CPU %s)" % fmt_time(e["cpu"])
            return text

        table.add(title, timed(f),
                  "%s %s" % (best[0], timed(best[1])) if best else "none",
                  describe(lim, "time"),
                  fmt_ratio(f_lim) if f_lim is not None else "-",
                  fmt_ratio(speedup) if speedup is not None else "-",
                  target, verdict(held))

    # ---- Peak memory of a fresh process on many distinct names.
    if "names_100000" in workloads:
        w = "names_100000"
        f = r.get("gather/%s/formwick" % w)
        lim = r.get("gather/%s/limit" % w)
        peers = [(p, r.get("gather/%s/%s" % (w, p))) for p in PROCESS_PEERS]
        peers = [(p, e) for p, e in peers if ok(e, "peak")]
        best = min(peers, key=lambda pe: pe[1]["peak"]) if peers else None
        body = f.get("body") if ok(f, "peak") else None
        bound = 4 * body / (1 << 20) if body else None
        f_lim = f["peak"] / lim["peak"] if ok(f, "peak") and ok(lim, "peak") else None
        ratio = best[1]["peak"] / f["peak"] if best and ok(f, "peak") else None
        table.add("peak memory, 100,000 distinct names (CGI process)",
                  describe(f, "memory") + (" (%.1fx the body)" % (f["peak"] * (1 << 20) / body)
                                           if body else ""),
                  "%s %s" % (best[0], describe(best[1], "memory")) if best else "none",
                  describe(lim, "memory"), fmt_ratio(f_lim) if f_lim is not None else "-",
                  fmt_ratio(ratio) if ratio is not None else "-",
                  "<= 4x the body (%.1f MiB)" % bound if bound else "<= 4x the body",
                  verdict(f["peak"] <= bound if bound else None))

    # ---- Storing a large upload: the whole program beside the copying limit.
    places = {"same_fs": ("/tmp and the image directory on one file system", 1.3),
              "other_fs": ("the image directory on a tmpfs of its own", 2.5)}
    for w in sorted({n.split("/")[1] for n in r if n.startswith("store/")},
                    key=lambda w: (w.rsplit("_", 1)[0] != "same_fs", w)):
        where, size = w.rsplit("_", 1)
        title, factor = places.get(where, (where, None))
        f = r.get("store/%s/formwick" % w)
        lim = r.get("store/%s/limit" % w)
        f_lim = f["seconds"] / lim["seconds"] if ok(f, "seconds") and ok(lim, "seconds") else None
        table.add("upload.cgi storing a %s upload, %s (CGI process)" % (spaced(size), title),
                  describe(f, "time"), "none", describe(lim, "time"),
                  fmt_ratio(f_lim) if f_lim is not None else "-", "-",
                  "<= %.1fx the limit" % factor if factor else "",
                  verdict(f_lim <= factor if f_lim is not None and factor else None))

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

    # ---- CGI_is_upload asked for every value of a name in order, in process.
    # CPU time: these run for a millisecond or two, where a busy machine's
    # other work would otherwise show.  The limit is one pass over the same
    # values as the list chains them, which grows with the caches too.
    def per_value(entry, n):
        if not ok(entry, "cpu"):
            return describe(entry, "time")
        return "%s (%.1f ns/value)" % (fmt_time(entry["cpu"]), entry["cpu"] / n * 1e9)

    walk_limit = "BM_ValueChainWalk"
    for family, title in [("BM_IsUploadInOrder", "CGI_is_upload(list, \"a\", i), i = 0..n-1"),
                          ("BM_DumpWalk", "the walk of examples/dump.c")]:
        sizes = sorted(int(n.split("/")[1]) for n in r if n.startswith(family + "/"))
        for n in sizes:
            f = r.get("%s/%d" % (family, n))
            lim = r.get("%s/%d" % (walk_limit, n))
            f_lim = f["cpu"] / lim["cpu"] if ok(f, "cpu") and ok(lim, "cpu") else None
            table.add("%s, %dk values of one name (in process, CPU)" % (title, n // 1000),
                      per_value(f, n), "none", per_value(lim, n) if lim else "-",
                      fmt_ratio(f_lim) if f_lim is not None else "-", "-", "", "")
        if len(sizes) >= 2:
            lo, hi = sizes[0], sizes[-1]
            nlogn = hi / lo * math.log(hi) / math.log(lo)

            def growth(name):
                a, b = r.get("%s/%d" % (name, lo)), r.get("%s/%d" % (name, hi))
                return b["cpu"] / a["cpu"] if ok(a, "cpu") and ok(b, "cpu") else None

            fg, lg = growth(family), growth(walk_limit)
            bound = max(nlogn, lg) if lg is not None else nlogn
            table.add("growth of time, %dk -> %dk values (%.1fx = linear)" % (
                          lo // 1000, hi // 1000, hi / lo),
                      fmt_ratio(fg) if fg is not None else "-", "none",
                      "walk %s" % fmt_ratio(lg) if lg is not None else "-", "-", "-",
                      "n log n (%.2fx) or the walk's growth, +10%%" % nlogn,
                      verdict(fg <= bound * 1.1 if fg is not None else None))

    # ---- The dump example as a CGI process on many values of one name.
    for name in sorted((n for n in r if n.startswith("dump/values_")),
                       key=lambda n: int(n.split("_")[-1])):
        n = int(name.split("_")[-1])
        f = r[name]
        text = describe(f, "time")
        if ok(f, "seconds"):
            text += " (CPU %s)" % fmt_time(f["cpu"])
        table.add("examples/dump.c, a=1&a=1&... %dk values of one name (CGI process)" % (n // 1000),
                  text, "none", "-", "-", "-", "under 1 s (it took 17 s of CPU)",
                  verdict(f["seconds"] < 1 and f["cpu"] < 1 if ok(f, "seconds") else None))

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
    upload = upload_table(r)
    if upload:
        print()
        print(upload)
    if details_path:
        with open(details_path, "w") as f:
            f.write(details.render() + "\n")
        print("Every contender: %s" % details_path)


if __name__ == "__main__":
    main(sys.argv)
