#!/usr/bin/env python3
"""Fails when an exported function has no documentation comment in the header.

    check_header_docs.py include/ravkacap.h src/ravkacap.map [docs/man/ravkacap.3.md]

Every function of the version script's global list must be declared in the
header, right below a /** ... */ or /// comment that Doxygen attaches to it,
and a function that returns a value must say what it returns (@return).
Every exported declaration of the header must be in the version script.
Given the source of the library's man page, each function must have its
section there ("## name(").
Before the real header, the checker is run on small broken headers, each of
which it must refuse, so that a checker that passes everything fails too.
"""
import re
import sys

DECLARATION = re.compile(r"RAVKACAP_API\s+([A-Za-z_][\w\s\*]*?)\s*\b(\w+)\s*\(")


def exported_names(version_script):
    section = re.search(r"global:(.*?)local:", version_script, re.S)
    return re.findall(r"(\w+)\s*;", section.group(1)) if section else []


def doc_comment_before(text, position):
    """The text of the doc comment ending right above position, or None."""
    before = text[:position].rstrip()
    if before.endswith("*/"):
        start = before.rfind("/*")
        comment = before[start:]
        if not comment.startswith("/**") or comment.startswith("/**/"):
            return None
        # Nothing but the comment between the previous statement and it.
        return re.sub(r"^\s*\*+ ?", "", comment[3:-2], flags=re.M).strip()
    lines = before.split("\n")
    doc = []
    while lines and lines[-1].lstrip().startswith("///"):
        doc.insert(0, lines.pop().lstrip()[3:].strip())
    return " ".join(doc).strip() if doc else None


def problems(header, version_script):
    names = exported_names(version_script)
    found = []
    if not names:
        return ["the version script lists no global functions"]
    declared = {}
    for match in DECLARATION.finditer(header):
        declared.setdefault(match.group(2), []).append(match)
    for name in names:
        matches = declared.get(name, [])
        if len(matches) != 1:
            found.append(f"{name}: declared {len(matches)} times in the header, not once")
            continue
        match = matches[0]
        doc = doc_comment_before(header, match.start())
        if not doc:
            found.append(f"{name}: no /** */ or /// comment right above its declaration")
        elif match.group(1).strip() != "void" and not re.search(r"[@\\]returns?\b", doc):
            found.append(f"{name}: its comment does not say what it returns (@return)")
    for name in declared:
        if name not in names:
            found.append(f"{name}: declared RAVKACAP_API but not exported by the version script")
    return found


SCRIPT = "{ global: sensorA; sensorB; local: *; };"
BROKEN_HEADERS = {
    "no comment": "/** A. @return 0. */\nRAVKACAP_API int sensorA(void);\nRAVKACAP_API int sensorB(void);\n",
    "a plain comment": "/** A. @return 0. */\nRAVKACAP_API int sensorA(void);\n/* B. @return 0. */\n"
                       "RAVKACAP_API int sensorB(void);\n",
    "a comment above another declaration": "/** A. @return 0. */\nRAVKACAP_API int sensorA(void);\n"
                                           "/** B. @return 0. */\n#define X 1\nRAVKACAP_API int sensorB(void);\n",
    "no result": "/** A. @return 0. */\nRAVKACAP_API int sensorA(void);\n/// B.\nRAVKACAP_API int sensorB(void);\n",
    "a missing function": "/** A. @return 0. */\nRAVKACAP_API int sensorA(void);\n",
    "an unexported function": "/// A. @return 0.\nRAVKACAP_API int sensorA(void);\n/** B. */\n"
                              "RAVKACAP_API void sensorB(void);\n/** C. */\nRAVKACAP_API void sensorC(void);\n",
}
GOOD_HEADER = "/** A.\n * @return 0. */\nRAVKACAP_API int sensorA(void);\n\n/// B, returning nothing.\n" \
              "RAVKACAP_API void sensorB(int level);\n"


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    ok = True
    if problems(GOOD_HEADER, SCRIPT):
        print("the checker refuses a documented header:", problems(GOOD_HEADER, SCRIPT))
        ok = False
    for label, header in BROKEN_HEADERS.items():
        if not problems(header, SCRIPT):
            print(f"the checker accepts a header with {label}")
            ok = False
    with open(sys.argv[1], encoding="utf-8") as file:
        header = file.read()
    with open(sys.argv[2], encoding="utf-8") as file:
        version_script = file.read()
    found = [f"{sys.argv[1]}: {problem}" for problem in problems(header, version_script)]
    if len(sys.argv) == 4:
        with open(sys.argv[3], encoding="utf-8") as file:
            page = file.read()
        sections = set(re.findall(r"^## (\w+)\(", page, re.M))
        found += [f"{sys.argv[3]}: no section for {name}" for name in exported_names(version_script)
                  if name not in sections]
    for problem in found:
        print(problem)
    if ok and not found:
        print(f"all {len(exported_names(version_script))} exported functions are documented")
    return 0 if ok and not found else 1


if __name__ == "__main__":
    sys.exit(main())
