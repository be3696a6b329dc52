"""How libfprint's matcher tells simulated fingers apart; run by bench/match_survey.

Collects the images detected capture hands out from pools of simulated
fingers (bench/match_collect), enrols each finger in libfprint's
virtual_image device (its NBIS minutiae detector and bozorth3 matcher at the
default threshold) from its first placements, then identifies every later
placement against all enrolled fingers: genuine attempts against its own,
impostor attempts against every other. Prints accept rates by press,
contact and class, and writes them as JSON.

Workers are processes of this file (--worker), each with its own socket,
libfprint context and device, since libfprint takes FP_VIRTUAL_IMAGE from
the environment when it starts.
"""

import argparse
import collections
import csv
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import time

CLASSES = ("arch", "loop", "whorl")
PRESSES = ("normal", "light", "heavy")
ENROL_PLACEMENTS = 5
# Shares of the classes among people, as the simulator draws them by default.
POPULATION = {"arch": 0.05, "loop": 0.65, "whorl": 0.30}
# The targets, as fractions.
TARGETS = {
    "impostor_overall_max": 0.001,
    "impostor_pairing_max": 0.005,
    "genuine_full_min": 0.97,
    "genuine_arch_min": 0.95,
    "genuine_partial_min": 0.85,
}


# ---------------------------------------------------------------- worker --


def read_pgm(path):
    with open(path, "rb") as file:
        data = file.read()
    fields = []
    position = 0
    # P5, width, height, maximum, then one whitespace byte before the pixels.
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    width, height = int(fields[1]), int(fields[2])
    pixels = data[position + 1:position + 1 + width * height]
    if fields[0] != b"P5" or len(pixels) != width * height:
        raise ValueError(f"{path}: not an 8-bit binary PGM")
    return width, height, pixels


class TooHot(Exception):
    pass


class Matcher:
    """One virtual_image device, fed through its socket."""

    def __init__(self, socket_path, log_path):
        # libfprint logs bozorth3's scores at debug level only, through
        # GLib's default writer to standard output: send that to a file and
        # read it back after each attempt.
        self.log_path = log_path
        log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(log, 1)
        os.close(log)
        sys.stdout = open(os.devnull, "w")
        self.log = open(log_path, "r")
        # Identifications whose logged scores did not line up with the prints.
        self.score_mismatches = 0
        os.environ["FP_VIRTUAL_IMAGE"] = socket_path
        os.environ["G_MESSAGES_DEBUG"] = "libfprint-print"
        import gi

        gi.require_version("FPrint", "2.0")
        from gi.repository import FPrint, Gio, GLib

        self.FPrint, self.Gio, self.GLib = FPrint, Gio, GLib
        self.socket_path = socket_path
        self.main = GLib.MainContext.default()
        # Wakes the loop now and then, so a lost image ends in an error.
        GLib.timeout_add(500, lambda: True)
        self.device = None
        self._open()

    def _open(self):
        # libfprint models each device's temperature and refuses work once
        # it has been busy for a few minutes ("too hot"), the virtual one
        # too; a new context gives a new, cold device object.
        if self.device is not None:
            self.close()
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        self.context = self.FPrint.Context()
        devices = [d for d in self.context.get_devices() if d.get_driver() == "virtual_image"]
        if not devices:
            raise RuntimeError("libfprint offers no virtual_image device")
        self.device = devices[0]
        self.device.open_sync()
        self.opened = time.monotonic()
        self.connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.connection.connect(self.socket_path)

    def close(self):
        self.connection.close()
        self.device.close_sync()
        self.device = None
        self.context = None

    def _cool(self, attempt):
        """Runs attempt on a device that is not too hot."""
        if time.monotonic() - self.opened > 90:
            self._open()
        try:
            return attempt()
        except TooHot:
            self._open()
            return attempt()

    def _check(self, error, what):
        if error.domain == self.GLib.quark_to_string(self.FPrint.device_error_quark()) and \
                error.code == int(self.FPrint.DeviceError.TOO_HOT):
            raise TooHot()
        if error.domain != self.GLib.quark_to_string(self.FPrint.device_retry_quark()):
            raise RuntimeError(f"{what} failed: {error.message}")

    def scores(self):
        """bozorth3 scores logged since the last call, with the threshold."""
        found = []
        for line in self.log.read().splitlines():
            match = re.search(r"score (-?\d+)/(\d+)", line)
            if match:
                found.append((int(match.group(1)), int(match.group(2))))
        return found

    def _wait(self, done, what):
        deadline = time.monotonic() + 60
        while not done():
            if time.monotonic() > deadline:
                raise RuntimeError(f"libfprint did not finish {what}")
            self.main.iteration(True)

    def _needed(self):
        return bool(self.device.get_finger_status() & self.FPrint.FingerStatusFlags.NEEDED)

    def _send(self, path):
        # The device reads an image only while it waits for a finger; one
        # sent earlier would be taken in the wrong state and lost.
        width, height, pixels = read_pgm(path)
        self.connection.sendall(struct.pack("=ii", width, height) + pixels)

    def minutiae(self, path):
        """Minutiae libfprint finds in the image, or None when it finds none."""
        return self._cool(lambda: self._minutiae(path))

    def _minutiae(self, path):
        state = {}

        def done(device, result, _data):
            try:
                state["image"] = device.capture_finish(result)
            except self.GLib.Error as error:
                state["error"] = error

        self.device.capture(True, None, done, None)
        self._wait(lambda: self._needed() or state, "a capture")
        if not state:
            self._send(path)
        self._wait(lambda: state, "a capture")
        self.scores()
        if "error" in state:
            self._check(state["error"], "a capture")
            return None
        return len(state["image"].get_minutiae() or [])

    def enrol(self, paths):
        """Enrols from paths in turn until the stages are complete.

        Returns the print (or None) and, for each path offered, None when a
        stage took it or the retry message when it was refused."""
        return self._cool(lambda: self._enrol(paths))

    def _enrol(self, paths):
        state = {"progress": 0, "outcomes": []}

        def progress(device, stage, print_, *rest):
            errors = [item for item in rest if isinstance(item, self.GLib.Error)]
            state["outcomes"].append(errors[0].message if errors else None)
            state["progress"] += 1

        def done(device, result, _data):
            try:
                state["print"] = device.enroll_finish(result)
            except self.GLib.Error as error:
                state["error"] = error

        template = self.FPrint.Print.new(self.device)
        cancellable = self.Gio.Cancellable()
        self.device.enroll(template, cancellable, progress, (), done, None)
        finished = lambda: "print" in state or "error" in state
        for path in paths:
            self._wait(lambda: self._needed() or finished(), "an enrolment")
            if finished():
                break
            before = state["progress"]
            self._send(path)
            self._wait(lambda: state["progress"] > before or finished(), "an enrolment")
        # The last stage's progress comes before the enrolment completes.
        self._wait(lambda: self._needed() or finished(), "an enrolment")
        if not finished():
            # Out of images before the last stage.
            cancellable.cancel()
            self._wait(finished, "a cancelled enrolment")
        elif "error" in state:
            self._check(state["error"], "an enrolment")
            raise RuntimeError(f"an enrolment failed: {state['error'].message}")
        self.scores()
        return state.get("print"), state["outcomes"]

    def _identify(self, path, rest):
        state = {}

        def done(device, result, _data):
            try:
                state["result"] = device.identify_finish(result)
            except self.GLib.Error as error:
                state["error"] = error

        self.device.identify(rest, None, None, (), done, None)
        self._wait(lambda: self._needed() or state, "an identification")
        if not state:
            self._send(path)
        self._wait(lambda: state, "an identification")
        scores = self.scores()
        if "error" in state:
            self._check(state["error"], "an identification")
        return state, scores

    def identify(self, path, gallery):
        """Matches the image against every print of gallery.

        libfprint's identify stops at the first print that matches, so it
        runs again on the rest after each match. Returns a list with an
        entry per print: (accepted, best score seen or None), or None when
        libfprint refused the image (too few minutiae)."""
        outcomes = []
        rest = list(gallery)
        while rest:
            state, scores = self._cool(lambda: self._identify(path, rest))
            if "error" in state:
                return None
            matched, _probe = state["result"]
            index = len(rest)
            if matched is not None:
                index = next(i for i, candidate in enumerate(rest) if candidate.equal(matched))
            # Each print holds one minutiae set per enrolment stage, scored in
            # turn until one reaches the threshold.
            position = 0
            for i in range(min(index + 1, len(rest))):
                best = None
                for _ in range(ENROL_PLACEMENTS):
                    if position >= len(scores):
                        break
                    score, threshold = scores[position]
                    position += 1
                    best = score if best is None else max(best, score)
                    if score >= threshold:
                        break
                outcomes.append((i == index, best))
            if position != len(scores):
                self.score_mismatches += 1
            rest = rest[index + 1:]
        return outcomes


def worker(arguments):
    with open(arguments.job) as file:
        job = json.load(file)
    matcher = Matcher(job["socket"], job["log"])
    results = []
    if job["kind"] == "enrol":
        for finger in job["fingers"]:
            template, outcomes = matcher.enrol(finger["paths"])
            serialized = None
            if template is not None:
                serialized = os.path.join(job["templates"], finger["id"].replace(":", "-") + ".print")
                with open(serialized + ".part", "wb") as file:
                    file.write(template.serialize())
                os.replace(serialized + ".part", serialized)
            used = len(outcomes)
            minutiae = [matcher.minutiae(path) for path in finger["paths"][:used]]
            results.append({"id": finger["id"], "template": serialized, "outcomes": outcomes,
                            "minutiae": minutiae})
    else:
        templates = []
        for finger_id, path in job["templates"]:
            with open(path, "rb") as file:
                templates.append((finger_id, matcher.FPrint.Print.deserialize(file.read())))
        for probe in job["probes"]:
            # The probe's own finger last, so the impostors are all tried.
            gallery = [t for t in templates if t[0] != probe["finger_id"]]
            gallery += [t for t in templates if t[0] == probe["finger_id"]]
            mismatches = matcher.score_mismatches
            outcomes = matcher.identify(probe["path"], [t[1] for t in gallery])
            entry = {"file": probe["file"], "minutiae": matcher.minutiae(probe["path"]), "refused": outcomes is None,
                     "score_mismatches": matcher.score_mismatches - mismatches}
            if outcomes is not None:
                entry["results"] = [[gallery[i][0], accepted, score] for i, (accepted, score) in enumerate(outcomes)]
            results.append(entry)
    matcher.close()
    with open(job["result"] + ".part", "w") as file:
        json.dump(results, file)
    os.replace(job["result"] + ".part", job["result"])


# ----------------------------------------------------------- the survey --


def run_workers(jobs, work, script):
    processes = []
    for number, job in enumerate(jobs):
        job["socket"] = os.path.join(work, f"socket-{job['kind']}-{number}")
        job["log"] = os.path.join(work, f"libfprint-{job['kind']}-{number}.log")
        job["result"] = os.path.join(work, f"result-{job['kind']}-{number}.json")
        path = os.path.join(work, f"job-{job['kind']}-{number}.json")
        with open(path, "w") as file:
            json.dump(job, file)
        processes.append(subprocess.Popen([sys.executable, script, "--worker", path]))
    failed = [p.args for p in processes if p.wait() != 0]
    if failed:
        sys.exit(f"match_survey: a worker failed: {failed[0]}")
    results = []
    for job in jobs:
        with open(job["result"]) as file:
            results.extend(json.load(file))
    return results


def collect(arguments, images):
    """Runs the collector for each seed at once; returns index and placement rows."""
    runs = []
    for seed in range(1, arguments.seeds + 1):
        runs.append((seed, arguments.fingers, None))
    for number in range(arguments.arch_seeds):
        runs.append((1001 + number, arguments.arch_fingers, "arch"))
    processes = []
    for seed, fingers, classes in runs:
        folder = os.path.join(images, f"seed-{seed}")
        os.makedirs(folder, exist_ok=True)
        command = [arguments.collector, f"--out={folder}", f"--seeds={seed}", f"--fingers={fingers}",
                   f"--placements={fingers * arguments.placements_per_finger}"]
        if classes:
            command.append(f"--classes={classes}")
        processes.append((folder, subprocess.Popen(command, stderr=subprocess.DEVNULL)))
    index, placements = [], []
    for folder, process in processes:
        if process.wait() != 0:
            sys.exit(f"match_survey: {' '.join(process.args)} failed")
        with open(os.path.join(folder, "index.csv")) as file:
            for row in csv.DictReader(file):
                row["path"] = os.path.join(folder, row["file"])
                index.append(row)
        with open(os.path.join(folder, "placements.csv")) as file:
            placements.extend(csv.DictReader(file))
    return runs, index, placements


def rate(accepted, attempts):
    return {"attempts": attempts, "accepted": accepted, "rate": accepted / attempts if attempts else None}


def percent(entry, digits=1):
    if entry["rate"] is None:
        return "-"
    return f"{100 * entry['rate']:.{digits}f} %"


def survey(arguments):
    script = os.path.abspath(__file__)
    os.makedirs(arguments.out, exist_ok=True)
    # One run's images and logs at a time.
    work = os.path.join(arguments.out, "run")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    images = os.path.join(work, "images")
    started = time.monotonic()
    runs, index, placements = collect(arguments, images)
    collected = time.monotonic()

    # One image per placement: its first.
    finger_class = {}
    by_finger = collections.defaultdict(list)
    for row in index:
        if row["first"] == "1" and not row["finger_id"].endswith(":-1"):
            finger_class[row["finger_id"]] = row["class"]
            by_finger[row["finger_id"]].append(row)
    for rows in by_finger.values():
        rows.sort(key=lambda r: int(r["placement"]))
    fingers = sorted(by_finger, key=lambda f: tuple(int(x) for x in f.split(":")))

    workers = max(1, arguments.workers)
    chunks = [fingers[i::workers] for i in range(workers)]
    enrol_jobs = [{"kind": "enrol", "templates": work,
                   "fingers": [{"id": f, "paths": [r["path"] for r in by_finger[f]]} for f in chunk]}
                  for chunk in chunks if chunk]
    enrolled = run_workers(enrol_jobs, work, script)
    enrol_done = time.monotonic()

    templates = []
    probes = []
    enrolment = {"fingers": len(fingers), "enrolled": 0, "images_refused": 0, "not_enrolled": []}
    minutiae_rows = []
    by_file = {row["file"] + "@" + row["seed"]: row for row in index}
    for finger in enrolled:
        rows = by_finger[finger["id"]]
        used = len(finger["outcomes"])
        enrolment["images_refused"] += sum(1 for o in finger["outcomes"] if o is not None)
        for row, count in zip(rows[:used], finger["minutiae"]):
            minutiae_rows.append((row, count))
        if finger["template"] is None:
            enrolment["not_enrolled"].append(finger["id"])
            continue
        enrolment["enrolled"] += 1
        templates.append((finger["id"], finger["template"]))
        later = rows[used:]
        if arguments.probes:
            later = later[:arguments.probes]
        probes.extend({"file": r["file"] + "@" + r["seed"], "path": r["path"], "finger_id": r["finger_id"]}
                      for r in later)
    probe_jobs = [{"kind": "probe", "templates": templates, "probes": probes[i::workers]}
                  for i in range(workers) if probes[i::workers]]
    identified = run_workers(probe_jobs, work, script)
    finished = time.monotonic()

    # Tallies.
    genuine = collections.defaultdict(lambda: [0, 0])
    impostor = collections.defaultdict(lambda: [0, 0])
    impostor_scores = []
    genuine_scores = []
    refused = collections.Counter()
    score_mismatches = sum(entry["score_mismatches"] for entry in identified)
    for entry in identified:
        row = by_file[entry["file"]]
        minutiae_rows.append((row, entry["minutiae"]))
        contact = "partial" if row["partial"] == "1" else "full"
        keys = ["all", f"press:{row['press']}/{contact}", f"contact:{contact}", f"class:{row['class']}",
                f"phase:{row['phase']}"]
        if entry["refused"]:
            refused[contact] += 1
            for key in keys:
                genuine[key][0] += 1
            continue
        for finger_id, accepted, score in entry["results"]:
            if finger_id == row["finger_id"]:
                for key in keys:
                    genuine[key][0] += 1
                    genuine[key][1] += 1 if accepted else 0
                if score is not None:
                    genuine_scores.append(score)
            else:
                pairing = "/".join(sorted((row["class"], finger_class[finger_id]), key=CLASSES.index))
                for key in ("all", f"pairing:{pairing}"):
                    impostor[key][0] += 1
                    impostor[key][1] += 1 if accepted else 0
                if score is not None:
                    impostor_scores.append(score)

    # The impostor rate at the classes' shares among people (the survey
    # draws more arches than they have).
    weighted, weights = 0.0, 0.0
    for first in CLASSES:
        for second in CLASSES[CLASSES.index(first):]:
            entry = impostor.get(f"pairing:{first}/{second}")
            if entry and entry[0]:
                share = POPULATION[first] * POPULATION[second] * (1 if first == second else 2)
                weighted += share * entry[1] / entry[0]
                weights += share
    population_rate = weighted / weights if weights else None

    minutiae = collections.defaultdict(list)
    for row, count in minutiae_rows:
        if count is None:
            count = 0
        contact = "partial" if row["partial"] == "1" else "full"
        for key in ("all", f"class:{row['class']}", f"press:{row['press']}/{contact}", f"contact:{contact}"):
            minutiae[key].append(count)

    per_placement = collections.defaultdict(collections.Counter)
    for row in placements:
        contact = "partial" if row["partial"] == "1" else "full"
        images_given = min(int(row["images"]), 3)
        per_placement["all"][images_given] += 1
        per_placement[f"press:{row['press']}/{contact}"][images_given] += 1

    results = {
        "command": " ".join(["bench/match_survey"] + arguments.original),
        "libfprint_threshold": None,
        "collection": {
            "runs": [{"seed": seed, "fingers": fingers_, "classes": classes or "all",
                      "placements": fingers_ * arguments.placements_per_finger} for seed, fingers_, classes in runs],
            "fingers_seen": len(fingers),
            "fingers_by_class": dict(collections.Counter(finger_class[f] for f in fingers)),
            "placements": len(placements),
        },
        "enrolment": enrolment,
        "genuine": {key: rate(v[1], v[0]) for key, v in sorted(genuine.items())},
        "genuine_refused_images": dict(refused),
        "impostor": {key: rate(v[1], v[0]) for key, v in sorted(impostor.items())},
        "impostor_at_population_mix": population_rate,
        "scores": {
            "genuine_median": sorted(genuine_scores)[len(genuine_scores) // 2] if genuine_scores else None,
            "impostor_median": sorted(impostor_scores)[len(impostor_scores) // 2] if impostor_scores else None,
            "impostor_max": max(impostor_scores) if impostor_scores else None,
            "identifications_not_lined_up": score_mismatches,
            "impostor_share_at_least_20": (sum(1 for s in impostor_scores if s >= 20) / len(impostor_scores)
                                           if impostor_scores else None),
        },
        "minutiae": {key: {"images": len(v), "mean": sum(v) / len(v)} for key, v in sorted(minutiae.items())},
        "images_per_placement": {
            key: {"placements": sum(c.values()), **{("3+" if n == 3 else str(n)): c[n] / sum(c.values())
                                                    for n in range(4)}}
            for key, c in sorted(per_placement.items())},
        "seconds": {"collect": round(collected - started, 1), "enrol": round(enrol_done - collected, 1),
                    "identify": round(finished - enrol_done, 1), "total": round(finished - started, 1)},
    }
    with open(os.path.join(work, "libfprint-probe-0.log")) as file:
        match = re.search(r"score -?\d+/(\d+)", file.read())
        results["libfprint_threshold"] = int(match.group(1)) if match else None
    results["targets"] = check_targets(results)
    report(results)
    path = arguments.json or os.path.join(arguments.out, "match-survey.json")
    with open(path + ".part", "w") as file:
        json.dump(results, file, indent=1)
        file.write("\n")
    os.replace(path + ".part", path)
    print(f"\nresults: {path}; images and libfprint logs: {work}")
    if not arguments.keep:
        shutil.rmtree(images)


def check_targets(results):
    checks = []

    def check(name, entry, bound, at_most):
        if entry is None or entry["rate"] is None:
            return
        met = entry["rate"] <= bound if at_most else entry["rate"] >= bound
        checks.append({"figure": name, "rate": entry["rate"], "attempts": entry["attempts"],
                       "target": ("at most " if at_most else "at least ") + f"{100 * bound:g} %", "met": met})

    impostor, genuine = results["impostor"], results["genuine"]
    check("impostor, overall", impostor.get("all"), TARGETS["impostor_overall_max"], True)
    if results["impostor_at_population_mix"] is not None:
        check("impostor, at people's class mix", {"rate": results["impostor_at_population_mix"],
                                                   "attempts": impostor["all"]["attempts"]},
              TARGETS["impostor_overall_max"], True)
    for key in sorted(k for k in impostor if k.startswith("pairing:")):
        check(f"impostor, {key[8:]}", impostor[key], TARGETS["impostor_pairing_max"], True)
    for press in PRESSES:
        check(f"genuine, {press} full contact", genuine.get(f"press:{press}/full"), TARGETS["genuine_full_min"], False)
    check("genuine, arches", genuine.get("class:arch"), TARGETS["genuine_arch_min"], False)
    check("genuine, partial contact", genuine.get("contact:partial"), TARGETS["genuine_partial_min"], False)
    return checks


def report(results):
    collection = results["collection"]
    runs = collection["runs"]
    print(f"Matcher survey: libfprint virtual_image (NBIS, bozorth3, threshold {results['libfprint_threshold']})")
    print(f"{len(runs)} seeds, {collection['placements']} placements, {collection['fingers_seen']} fingers "
          f"({', '.join(f'{n} {c}' for c, n in sorted(collection['fingers_by_class'].items()))}); "
          f"enrolled {results['enrolment']['enrolled']} from {ENROL_PLACEMENTS} placements each "
          f"({results['enrolment']['images_refused']} images refused while enrolling)")
    if results["enrolment"]["not_enrolled"]:
        print(f"not enrolled (fewer than {ENROL_PLACEMENTS} placements gave an image libfprint took): {', '.join(results['enrolment']['not_enrolled'])}")

    def table(title, rows):
        print(f"\n{title}")
        print(f"  {'':28} {'attempts':>9} {'accepted':>9} {'rate':>9}")
        for label, entry in rows:
            if entry is not None:
                print(f"  {label:28} {entry['attempts']:>9} {entry['accepted']:>9} {percent(entry, 2):>9}")

    genuine = results["genuine"]
    rows = [("all", genuine.get("all"))]
    rows += [(f"{press}, full contact", genuine.get(f"press:{press}/full")) for press in PRESSES]
    rows += [(f"{press}, partial", genuine.get(f"press:{press}/partial")) for press in PRESSES]
    rows += [(f"{contact} contact", genuine.get(f"contact:{contact}")) for contact in ("full", "partial")]
    rows += [(f"{c}", genuine.get(f"class:{c}")) for c in CLASSES]
    rows += [(f"image while {phase}", genuine.get(f"phase:{phase}")) for phase in ("arriving", "held", "lifting")]
    table("Genuine (later placements against their own finger)", rows)
    refused = results["genuine_refused_images"]
    if refused:
        print(f"  images libfprint refused (counted as rejected): "
              f"{', '.join(f'{n} {k}' for k, n in sorted(refused.items()))}")
    impostor = results["impostor"]
    rows = [("all", impostor.get("all"))]
    rows += [(key[8:], impostor[key]) for key in sorted(k for k in impostor if k.startswith("pairing:"))]
    table("Impostor (each probe against every other finger)", rows)
    if results["impostor_at_population_mix"] is not None:
        print(f"  {'at people’s class mix':28} {'':>9} {'':>9} {100 * results['impostor_at_population_mix']:7.2f} %"
              f"  (arch 5 %, loop 65 %, whorl 30 %)")
    scores = results["scores"]
    if scores["identifications_not_lined_up"]:
        print(f"  (scores of {scores['identifications_not_lined_up']} identifications did not line up with the "
              f"prints in libfprint's log; their scores may be misassigned, not their decisions)")
    if scores["impostor_max"] is not None:
        print(f"  bozorth3 scores: genuine median {scores['genuine_median']}, impostor median "
              f"{scores['impostor_median']}, impostor max {scores['impostor_max']}, impostor at 20 or more "
              f"{100 * scores['impostor_share_at_least_20']:.1f} %")

    print("\nMinutiae per image (libfprint's count)")
    for key, entry in results["minutiae"].items():
        print(f"  {key:28} {entry['images']:>6} images, mean {entry['mean']:.1f}")

    print("\nImages per placement (detected capture)")
    print(f"  {'':28} {'placements':>10} {'0':>7} {'1':>7} {'2':>7} {'3+':>7}")
    for key, entry in results["images_per_placement"].items():
        shares = " ".join(f"{100 * entry[n]:6.1f}%" for n in ("0", "1", "2", "3+"))
        print(f"  {key:28} {entry['placements']:>10} {shares}")

    print("\nTargets")
    for check in results["targets"]:
        print(f"  {'met ' if check['met'] else 'MISS'} {check['figure']:32} {100 * check['rate']:7.2f} % "
              f"({check['attempts']} attempts; {check['target']})")
    seconds = results["seconds"]
    print(f"\n{seconds['total']} s (collect {seconds['collect']}, enrol {seconds['enrol']}, "
          f"identify {seconds['identify']})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--collector", help="the match_collect program")
    parser.add_argument("--out", help="folder for the run's images, logs and JSON")
    parser.add_argument("--json", help="where to write the results (default OUT/match-survey.json)")
    parser.add_argument("--quick", action="store_true", help="a smaller run (under a minute here, against about four)")
    parser.add_argument("--seeds", type=int, help="seeds drawing from all classes (default 10; quick 4)")
    parser.add_argument("--fingers", type=int, help="pool size of each of those seeds (default 10; quick 12)")
    parser.add_argument("--arch-seeds", type=int, help="more seeds of arches only (default 2; quick 1)")
    parser.add_argument("--arch-fingers", type=int, help="pool size of each arch seed (default 10; quick 8)")
    parser.add_argument("--placements-per-finger", type=int,
                        help="placements per finger in the pool (default 16; quick 11)")
    parser.add_argument("--probes", type=int, default=0, help="at most this many probes per finger (0: all)")
    parser.add_argument("--workers", type=int, default=8, help="matcher processes (default 8)")
    parser.add_argument("--keep", action="store_true", help="keep the images")
    arguments = parser.parse_args()
    if arguments.worker:
        arguments.job = arguments.worker
        worker(arguments)
        return
    # The command as people type it, without the paths the wrapper adds.
    arguments.original = []
    skip = False
    for argument in sys.argv[1:]:
        if skip:
            skip = False
        elif argument in ("--collector", "--out"):
            skip = True
        elif not argument.startswith(("--collector=", "--out=")):
            arguments.original.append(argument)
    defaults = {"seeds": (10, 4), "fingers": (10, 12), "arch_seeds": (2, 1), "arch_fingers": (10, 8), "placements_per_finger": (16, 11)}
    for name, (full, quick) in defaults.items():
        if getattr(arguments, name) is None:
            setattr(arguments, name, quick if arguments.quick else full)
    if not arguments.collector or not arguments.out:
        parser.error("--collector and --out are needed (bench/match_survey passes them)")
    survey(arguments)


if __name__ == "__main__":
    main()
