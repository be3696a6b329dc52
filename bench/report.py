#!/usr/bin/env python3
"""Prints ours beside the peer, with the targets, from Google Benchmark JSON.

Benchmarks are named ROUTINE/CASE/ours and ROUTINE/CASE/peer; the peer says
what it is in its label. bench/targets/*.tsv give, per ROUTINE/CASE, the
highest ratio ours / peer that meets the target ("0.5"), or "flat 25%" for a
group ROUTINE/CASE/<size>/ours whose time per item may vary that much.

With --build NAME=FOLDER (two or more, the reference first) it compares
builds instead: the fastest time of each of our benchmarks over the JSON
files in each folder (on a shared machine, other work only ever adds time),
and its ratio to the reference build's, against --bound.
"""
import argparse
import glob
import json
import os
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(paths):
    runs = {}
    for path in paths:
        if os.path.getsize(path) == 0:  # a program none of whose benchmarks was asked for
            continue
        with open(path) as handle:
            data = json.load(handle)
        for entry in data.get("benchmarks", []):
            if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
                continue
            if entry.get("error_occurred"):
                continue
            name = entry.get("run_name", entry["name"])
            # A benchmark that times itself (UseManualTime) gives its own time as real_time.
            clock = "cpu_time"
            if name.endswith("/manual_time"):
                name, clock = name[: -len("/manual_time")], "real_time"
            runs[name] = {
                "ns": entry[clock] * UNIT_NS[entry.get("time_unit", "ns")],
                "label": entry.get("label", ""),
                "per_item_ns": 1e9 / entry["items_per_second"] if entry.get("items_per_second") else None,
            }
    return runs


def load_targets(folder):
    targets = []
    for path in sorted(glob.glob(os.path.join(folder, "*.tsv"))):
        with open(path) as handle:
            for line in handle:
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                key, target = line.split("\t")[:2]
                targets.append((key, target))
    return targets


def show(ns):
    if ns is None:
        return "-"
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.1f} µs"
    if ns >= 10:
        return f"{ns:.0f} ns"
    return f"{ns:.2f} ns"


def compare_builds(builds, bound):
    """One row per benchmark of ours: its fastest time in each build, and in
    every build after the first its ratio to the first."""
    times = []
    for _, folder in builds:
        samples = {}
        for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
            for name, run in load([path]).items():
                samples.setdefault(name, []).append(run["ns"])
        times.append({name: min(ns) for name, ns in samples.items()})
    reference = times[0]
    names = sorted(n for n in reference if n.endswith("/ours"))
    header = ["routine / case", f"{builds[0][0]} (reference)"]
    for label, _ in builds[1:]:
        header += [label, "ratio"]
    header.append(f"≤ {bound} ×")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    missed = 0
    for name in names:
        row = [name[: -len("/ours")], show(reference[name])]
        met = True
        for build in times[1:]:
            ns = build.get(name)
            if ns is None:
                row += ["-", "-"]
                met = False
                continue
            ratio = ns / reference[name]
            met = met and ratio <= bound
            row += [show(ns), f"{ratio:.2f} ×"]
        missed += not met
        row.append("yes" if met else "NO")
        print("| " + " | ".join(row) + " |")
    print(f"\n{missed} of {len(names)} beyond {bound} ×" if missed else f"\nall {len(names)} within {bound} ×")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("results", nargs="*")
    parser.add_argument("--targets")
    parser.add_argument("--build", action="append", default=[], metavar="NAME=FOLDER")
    parser.add_argument("--bound", type=float, default=1.2)
    args = parser.parse_args()
    if args.build:
        if len(args.build) < 2 or any("=" not in b for b in args.build):
            parser.error("--build NAME=FOLDER, at least twice")
        return compare_builds([tuple(b.split("=", 1)) for b in args.build], args.bound)
    if not args.results or not args.targets:
        parser.error("results and --targets are needed")
    runs = load(args.results)
    rows = []
    missed = 0
    seen = set()
    for key, target in load_targets(args.targets):
        if target.startswith("flat"):
            limit = float(target.split()[1].rstrip("%")) / 100
            group = {n: r for n, r in runs.items() if n.startswith(key + "/") and n.endswith("/ours")}
            per_item = [r["per_item_ns"] for r in group.values() if r["per_item_ns"]]
            seen.update(group)
            if len(per_item) < 2:
                rows.append((key, "-", "-", "-", target, "not run"))
                continue
            spread = max(per_item) / min(per_item) - 1
            met = spread <= limit
            missed += not met
            rows.append((key, f"{show(min(per_item))}..{show(max(per_item))} per item", "-",
                         f"spread {spread * 100:.0f} %", target, "yes" if met else "NO"))
            continue
        ours = runs.get(key + "/ours")
        peer = runs.get(key + "/peer")
        seen.update({key + "/ours", key + "/peer"})
        if ours is None:
            rows.append((key, "-", "-", "-", f"≤ {target} ×", "not run"))
            continue
        if peer is None:
            rows.append((key, show(ours["ns"]), "-", "-", f"≤ {target} ×", "no peer"))
            continue
        ratio = ours["ns"] / peer["ns"]
        met = ratio <= float(target)
        missed += not met
        rows.append((key, show(ours["ns"]), f"{peer['label']} {show(peer['ns'])}".strip(),
                     f"{ratio:.2f} ×", f"≤ {target} ×", "yes" if met else "NO"))
    for name in sorted(runs):
        if name not in seen and name.endswith("/ours"):
            rows.append((name[: -len("/ours")], show(runs[name]["ns"]), "-", "-", "-", "-"))
    header = ("routine / case", "ours", "peer (same run)", "ratio", "target", "met")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print(f"\n{missed} target(s) missed" if missed else "\nevery target met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
