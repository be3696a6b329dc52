#!/usr/bin/env python3
"""Prints ours beside the peer, with the targets, from Google Benchmark JSON.

Benchmarks are named ROUTINE/CASE/ours and ROUTINE/CASE/peer; the peer says
what it is in its label. bench/targets/*.tsv give, per ROUTINE/CASE, the
highest ratio ours / peer that meets the target ("0.5"), or "flat 25%" for a
group ROUTINE/CASE/<size>/ours whose time per item may vary that much.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("results", nargs="+")
    parser.add_argument("--targets", required=True)
    args = parser.parse_args()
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
