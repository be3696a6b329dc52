#!/usr/bin/env python3
"""Draws a trace of the finger detector ('ravkacap trace --plot').

Reads the trace CSV and, for a recording of the simulator, its truth.csv;
writes a PNG whole or not at all. Exits 3 when matplotlib is missing, so
that the tool can name the package.
"""
import argparse
import csv
import os
import sys
import tempfile

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch
except ImportError:
    sys.exit(3)

PHASES = {1: ("arriving", "#fde2b8"), 2: ("held", "#c9e7c3"), 3: ("lifting", "#d6dcf5")}
PRESSES = {1: "normal", 2: "light", 3: "heavy"}


def read_rows(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle))


def placements(truth):
    """(first frame, last frame, placement, press, partial) runs of each phase."""
    runs = []
    for row in truth:
        frame, phase = int(row["frame"]), int(row["phase"])
        if phase not in PHASES:
            continue
        key = (phase, int(row["placement"]), int(row["press"]), int(row["partial"]))
        if runs and runs[-1][1] == frame - 1 and runs[-1][2] == key:
            runs[-1][1] = frame
        else:
            runs.append([frame, frame, key])
    return runs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trace", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--truth")
    parser.add_argument("--presence-contrast", type=int, required=True)
    parser.add_argument("--background-contrast", type=int, required=True)
    parser.add_argument("--clear-change-margin", type=int, required=True)
    parser.add_argument("--dark-frame", type=int, required=True)
    parser.add_argument("--bright-frame", type=int, required=True)
    parser.add_argument("--background-darkness", type=int, required=True)
    args = parser.parse_args()

    rows = read_rows(args.trace)
    frames = [int(r["frame"]) for r in rows]
    column = lambda name: [int(r[name]) for r in rows]
    images = [int(r["frame"]) for r in rows if r["image"] == "1"]
    taken = [int(r["frame"]) for r in rows if r["background_taken"] == "1" and r["image"] != "1"]

    figure, (top, middle, bottom) = plt.subplots(3, 1, sharex=True, figsize=(12, 8),
                                                 gridspec_kw={"height_ratios": [3, 2, 2]})
    truth = read_rows(args.truth) if args.truth else []
    for first, last, (phase, placement, press, partial) in placements(truth):
        for axis in (top, middle, bottom):
            axis.axvspan(first - 0.5, last + 0.5, color=PHASES[phase][1], lw=0)
        if phase == 2:
            label = PRESSES.get(press, "?") + (" partial" if partial == 1 else "")
            top.text((first + last) / 2, 1.0, label, transform=top.get_xaxis_transform(),
                     ha="center", va="bottom", fontsize=7)

    top.plot(frames, column("contrast"), label="contrast (binarised frame)", color="#1f77b4")
    top.plot(frames, column("change"), label="change (difference from background)", color="#d62728")
    top.axhline(args.presence_contrast, color="#1f77b4", ls="--", lw=0.8,
                label=f"presence contrast {args.presence_contrast}")
    top.axhline(args.background_contrast, color="#7f7f7f", ls="--", lw=0.8,
                label=f"background contrast {args.background_contrast}")
    top.axhline(args.background_contrast + args.clear_change_margin, color="#d62728", ls=":", lw=0.8,
                label=f"clear change {args.background_contrast + args.clear_change_margin}")
    top.set_ylabel("block variance")

    middle.plot(frames, column("darkness"), label="darkness", color="#8c564b")
    middle.plot(frames, column("mean"), label="mean level", color="#bcbd22")
    middle.axhline(args.dark_frame, color="#8c564b", ls="--", lw=0.8, label=f"dark frame ({args.dark_frame})")
    middle.axhline(args.bright_frame, color="#8c564b", ls=":", lw=0.8, label=f"bright frame ({args.bright_frame})")
    middle.axhline(args.background_darkness, color="#7f7f7f", ls="-.", lw=0.8,
                   label=f"background at most ({args.background_darkness})")
    middle.set_ylabel("level")

    bottom.step(frames, column("ridge_blocks"), where="mid", label="ridge blocks", color="#2ca02c")
    bottom.step(frames, column("changed_blocks"), where="mid", label="changed blocks", color="#9467bd")
    hits = bottom.twinx()
    hits.step(frames, column("hits"), where="mid", color="#ff7f0e", label="hits")
    armed = [1 if r["state"] == "armed" else 0 for r in rows]
    hits.fill_between(frames, 0, armed, step="mid", color="#ff7f0e", alpha=0.12, label="armed")
    hits.set_ylim(0, 4)
    hits.set_ylabel("hits / armed")
    bottom.set_ylabel("blocks")
    bottom.set_xlabel("frame")

    for axis in (top, middle, bottom):
        for frame in images:
            axis.axvline(frame, color="black", lw=1.2)
        for frame in taken:
            axis.axvline(frame, color="#7f7f7f", lw=0.6, ls=":")
    handles, labels = top.get_legend_handles_labels()
    handles.append(plt.Line2D([], [], color="black", lw=1.2))
    labels.append(f"image handed out ({len(images)})")
    handles.append(plt.Line2D([], [], color="#7f7f7f", lw=0.6, ls=":"))
    labels.append("background taken")
    if truth:
        for phase, (name, colour) in PHASES.items():
            handles.append(Patch(color=colour))
            labels.append(name)
    top.legend(handles, labels, fontsize=7, loc="upper left", ncol=3)
    middle.legend(fontsize=7, loc="upper left", ncol=3)
    lines, names = bottom.get_legend_handles_labels()
    more, more_names = hits.get_legend_handles_labels()
    bottom.legend(lines + more, names + more_names, fontsize=7, loc="upper left", ncol=4)
    top.set_title(f"finger detector over {len(rows)} frames")
    figure.tight_layout()

    folder = os.path.dirname(os.path.abspath(args.out))
    handle, temporary = tempfile.mkstemp(prefix=".plot-", suffix=".png", dir=folder)
    try:
        with os.fdopen(handle, "wb") as stream:
            figure.savefig(stream, format="png", dpi=100)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, args.out)
    except BaseException:
        os.unlink(temporary)
        raise
    return 0


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    sys.exit(main())
