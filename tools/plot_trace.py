#!/usr/bin/env python3
"""Draws a trace of the finger detector ('ravkacap trace --plot').

Reads the trace CSV and, for a recording of the simulator, its truth.csv;
writes a PNG, SVG or PDF (by the output's ending) whole or not at all, and
prints a one-line summary of the run on stderr. Exits 3 when matplotlib is
missing, so that the tool can name the package, and 2 for an ending it
cannot write.
"""
import argparse
import csv
import os
import sys
import tempfile

FORMATS = {".png": "png", ".svg": "svg", ".pdf": "pdf"}
NEEDS_MATPLOTLIB = 3
BAD_FORMAT = 2

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
except ImportError:
    sys.exit(NEEDS_MATPLOTLIB)

# One colour per meaning: the finger's phases, what the detector holds, and
# each measure with the levels it is held against.
PHASES = {1: ("finger arriving", "#f5b041"), 2: ("finger resting", "#82c785"), 3: ("finger lifting", "#85a6e0")}
PRESSES = {1: "normal", 2: "light", 3: "heavy"}
ARMED = "#4d4d4d"
IMAGE = "black"
TAKEN = "#17becf"
CONTRAST = "#1f77b4"
CHANGE = "#d62728"
DARKNESS = "#8c564b"
MEAN = "#bcbd22"
RIDGES = "#2ca02c"
CHANGED = "#9467bd"
HITS = "#e377c2"
# An image this many frames after a placement ends still counts as its own:
# the detector sees the lifting finger a frame late.
LATE_FRAMES = 5


def read_rows(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle))


def phase_runs(truth):
    """[first frame, last frame, (phase, placement, press, partial)] per run of one phase."""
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


def placement_spans(truth):
    """{placement: (first frame, last frame, press, partial)} of the finger on the sensor."""
    spans = {}
    for row in truth:
        placement = int(row["placement"])
        if placement < 0 or int(row["phase"]) not in PHASES:
            continue
        frame = int(row["frame"])
        first, _, press, partial = spans.get(placement, (frame, frame, int(row["press"]), int(row["partial"])))
        if int(row["phase"]) == 2:
            press, partial = int(row["press"]), int(row["partial"])
        spans[placement] = (first, frame, press, partial)
    return spans


def counted(number, thing, things=None):
    return f"{number} {thing if number == 1 else things or thing + 's'}"


def summarise(frame_count, images, spans):
    """The run in one line, with the images of each placement."""
    words = [counted(frame_count, "frame")]
    if not spans:
        words.append(counted(len(images), "image"))
        return ", ".join(words), {}
    owned = {placement: [] for placement in spans}
    strays = 0
    for frame in images:
        owner = None
        for placement, (first, last, _, _) in spans.items():
            if first <= frame <= last + LATE_FRAMES and (owner is None or first > spans[owner][0]):
                owner = placement
        if owner is None:
            strays += 1
        else:
            owned[owner].append(frame)
    second = sum(max(0, len(frames) - 1) for frames in owned.values())
    none = sum(1 for frames in owned.values() if not frames)
    words += [counted(len(spans), "placement"), counted(len(images), "image"),
              counted(second, "second image"), counted(none, "placement") + " with none"]
    if strays:
        words.append(counted(strays, "image") + " with no finger")
    return ", ".join(words), owned


def draw_placements(axis, spans, owned, runs, frames_per_inch, last_frame):
    """The simulator's truth as a strip: each phase a band, each placement's press written in it.

    Labels that would overlap move to a second row, and are left out when
    that one is taken too; every placement keeps its band."""
    for first, last, (phase, _, _, _) in runs:
        axis.axvspan(first - 0.5, last + 0.5, ymin=0.3, ymax=1.0, color=PHASES[phase][1], lw=0)
    # About 4.5 points a character at 7 points: the width of a label in frames.
    width_of = lambda text: (len(text) * 4.6 + 6) / 72 * frames_per_inch
    row_ends = [float("-inf"), float("-inf")]
    thinned = 0
    for placement in sorted(spans):
        first, last, press, partial = spans[placement]
        text = PRESSES.get(press, "?") + (" partial" if partial == 1 else "")
        count = len(owned.get(placement, []))
        if count != 1:
            text += f" ({count})"
        half = width_of(text) / 2
        # Kept inside the axes: the last placement's label must not run into the legend.
        centre = min(max((first + last) / 2, half - 0.5), last_frame + 0.5 - half)
        for row, end in enumerate(row_ends):
            if centre - half > end:
                row_ends[row] = centre + half
                axis.text(centre, 0.82 - 0.3 * row, text, ha="center", va="center", fontsize=7,
                          transform=axis.get_xaxis_transform(),
                          fontweight="bold" if count != 1 else "normal")
                break
        else:
            thinned += 1
    axis.set_yticks([0.11, 0.65], ["armed", "finger"])
    axis.tick_params(axis="y", length=0)
    return thinned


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

    ending = os.path.splitext(args.out)[1].lower()
    if ending not in FORMATS:
        print(f"cannot plot to {args.out}: name it .png, .svg or .pdf", file=sys.stderr)
        return BAD_FORMAT

    rows = read_rows(args.trace)
    frames = [int(r["frame"]) for r in rows]
    column = lambda name: [int(r[name]) for r in rows]
    images = [int(r["frame"]) for r in rows if r["image"] == "1"]
    taken = [int(r["frame"]) for r in rows if r["background_taken"] == "1" and r["image"] != "1"]
    armed = [r["state"] == "armed" for r in rows]
    hits = column("hits")
    truth = read_rows(args.truth) if args.truth else []
    spans = placement_spans(truth)
    summary, owned = summarise(len(rows), images, spans)
    print("ravkacap trace: " + summary, file=sys.stderr)

    # The figure widens with the recording, up to a width that still opens
    # on a screen; beyond it labels thin out.
    width = min(30.0, max(12.0, 12.0 * len(rows) / 250))
    plot_width = width - 3.8  # less the label column and the legends
    frames_per_inch = max(1, len(rows)) / plot_width
    figure, (strip, top, middle, bottom) = plt.subplots(
        4, 1, sharex=True, figsize=(width, 8.6), layout="constrained",
        gridspec_kw={"height_ratios": [0.55, 3, 2, 2]})

    # The strip above the plots: the finger (truth) and the detector's state.
    runs = phase_runs(truth)
    thinned = draw_placements(strip, spans, owned, runs, frames_per_inch,
                                                 max(frames, default=0)) if truth else 0
    detector_row = (0.0, 0.22) if truth else (0.0, 1.0)
    start = None
    for frame, on in zip(frames + [None], armed + [False]):
        if on and start is None:
            start = frame
        elif not on and start is not None:
            strip.axvspan(start - 0.5, frame - 0.5 if frame is not None else frames[-1] + 0.5,
                          ymin=detector_row[0], ymax=detector_row[1], color=ARMED, lw=0)
            start = None
    if not truth:
        strip.set_yticks([0.5], ["armed"])
        strip.tick_params(axis="y", length=0)

    for first, last, (phase, _, _, _) in runs:
        for axis in (top, middle, bottom):
            axis.axvspan(first - 0.5, last + 0.5, color=PHASES[phase][1], alpha=0.35, lw=0)

    top.plot(frames, column("contrast"), label="contrast (binarised frame)", color=CONTRAST)
    top.plot(frames, column("change"), label="change (difference from background)", color=CHANGE)
    top.axhline(args.presence_contrast, color=CONTRAST, ls="--", lw=0.8,
                label=f"presence contrast {args.presence_contrast}")
    top.axhline(args.background_contrast, color="#7f7f7f", ls="--", lw=0.8,
                label=f"background contrast {args.background_contrast}")
    top.axhline(args.background_contrast + args.clear_change_margin, color=CHANGE, ls=":", lw=0.8,
                label=f"clear change {args.background_contrast + args.clear_change_margin}")
    top.set_ylabel("block variance")

    middle.plot(frames, column("darkness"), label="darkness", color=DARKNESS)
    middle.plot(frames, column("mean"), label="mean level", color=MEAN)
    middle.axhline(args.dark_frame, color=DARKNESS, ls="--", lw=0.8, label=f"dark above {args.dark_frame}")
    middle.axhline(args.bright_frame, color=DARKNESS, ls=":", lw=0.8, label=f"bright below {args.bright_frame}")
    middle.axhline(args.background_darkness, color=DARKNESS, ls="-.", lw=0.8,
                   label=f"background at most {args.background_darkness}")
    middle.set_ylabel("level")

    bottom.step(frames, column("ridge_blocks"), where="mid", label="ridge blocks", color=RIDGES)
    bottom.step(frames, column("changed_blocks"), where="mid", label="changed blocks", color=CHANGED)
    bottom.set_ylabel("blocks")
    bottom.set_xlabel("frame")
    more = []
    if any(hits):
        # Frames counted towards an image: shown only when some were.
        counted = bottom.twinx()
        counted.step(frames, hits, where="mid", color=HITS, label="hits")
        counted.set_ylim(0, max(4, max(hits) + 1))
        counted.set_ylabel("hits")
        more = counted.get_legend_handles_labels()[0]

    for axis in (strip, top, middle, bottom):
        for frame in images:
            axis.axvline(frame, color=IMAGE, lw=1.2)
        for frame in taken:
            axis.axvline(frame, color=TAKEN, lw=0.7, ls=":")

    outside = {"fontsize": 7, "loc": "upper left", "bbox_to_anchor": (1.005, 1.0), "borderaxespad": 0.0}
    marks = [Line2D([], [], color=IMAGE, lw=1.2), Line2D([], [], color=TAKEN, lw=0.7, ls=":"),
             Patch(color=ARMED)]
    names = [f"image handed out ({len(images)})", "background taken", "armed (background held)"]
    if truth:
        marks += [Patch(color=colour) for _, colour in PHASES.values()]
        names += [name for name, _ in PHASES.values()]
    strip.legend(marks, names, ncol=1 if not truth else 2, **outside)
    top.legend(**outside)
    middle.legend(**outside)
    lines, labels = bottom.get_legend_handles_labels()
    bottom.legend(lines + more, labels + (["hits"] if more else []), **outside)
    strip.set_title(f"finger detector: {summary}" + (f" ({counted(thinned, 'press label')} left out)" if thinned else ""),
                    loc="left", fontsize=10)
    margin = max(1.0, len(rows) * 0.005)
    bottom.set_xlim(-margin, max(frames, default=0) + margin)

    folder = os.path.dirname(os.path.abspath(args.out))
    handle, temporary = tempfile.mkstemp(prefix=".plot-", suffix=ending, dir=folder)
    try:
        with os.fdopen(handle, "wb") as stream:
            figure.savefig(stream, format=FORMATS[ending], dpi=100)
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
