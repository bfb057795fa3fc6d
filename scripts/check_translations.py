#!/usr/bin/env python3
"""Checks that the interface's translations match the code and are complete.

For every translations/*.ts: lupdate, run on a copy against src/, must find
exactly the texts that the file holds (none in the code missing from it, none
in it that the code no longer has), and every text must have a finished,
non-empty translation that keeps the source's placeholders (%1, %2, %n) and,
for English, holds no Chinese character. Prints FILE: CONTEXT: "SOURCE": why
for every fault and exits 1 if there is one.

    scripts/check_translations.py LUPDATE [ROOT]   (default: the project's root)
    scripts/check_translations.py LUPDATE --self-test   checks the checker
"""

import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from collections import Counter
from pathlib import Path

PLACEHOLDER = re.compile(r"%(?:\d{1,2}|n)")
# CJK ideographs and punctuation, and the full-width forms (，：！).
CHINESE = re.compile("[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]")


def messages(ts_path):
    """{(context, source): message element} of a .ts file."""
    found = {}
    for context in ET.parse(ts_path).getroot().iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            found[(name, message.findtext("source", ""))] = message
    return found


def translation_faults(message, language):
    source = message.findtext("source", "")
    translation = message.find("translation")
    if translation is None:
        return ["no translation"]
    kind = translation.get("type")
    if kind:
        return [f"translation is {kind}"]
    forms = [form.text or "" for form in translation.iter("numerusform")]
    texts = forms if message.get("numerus") == "yes" else [translation.text or ""]
    faults = []
    for text in texts:
        if not text.strip():
            faults.append("empty translation")
            continue
        if Counter(PLACEHOLDER.findall(text)) != Counter(PLACEHOLDER.findall(source)):
            faults.append(f"placeholders {sorted(PLACEHOLDER.findall(source))} "
                          f"became {sorted(PLACEHOLDER.findall(text))}: {text!r}")
        if language.startswith("en") and CHINESE.search(text):
            faults.append(f"Chinese left in the English: {text!r}")
    return faults


def check(lupdate, root):
    root = Path(root)
    faults = []
    ts_files = sorted((root / "translations").glob("*.ts"))
    if not ts_files:
        faults.append(f"{root / 'translations'}: no .ts files")
    for ts_path in ts_files:
        language = ET.parse(ts_path).getroot().get("language", "")
        with tempfile.TemporaryDirectory() as scratch:
            fresh = Path(scratch) / ts_path.name
            shutil.copyfile(ts_path, fresh)
            run = subprocess.run([lupdate, "-silent", "-extensions", "cpp,hpp", "-locations", "none",
                                  "-no-obsolete", str(root / "src"), "-ts", str(fresh)],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                faults.append(f"{ts_path.name}: lupdate failed: {run.stderr.strip()}")
                continue
            in_code = messages(fresh)
        in_file = messages(ts_path)
        for key in sorted(in_code.keys() - in_file.keys()):
            faults.append(f"{ts_path.name}: {key[0]}: {key[1]!r}: in the code, not in the file")
        for key in sorted(in_file.keys() - in_code.keys()):
            faults.append(f"{ts_path.name}: {key[0]}: {key[1]!r}: in the file, no longer in the code")
        for key in sorted(in_file.keys() & in_code.keys()):
            for fault in translation_faults(in_file[key], language):
                faults.append(f"{ts_path.name}: {key[0]}: {key[1]!r}: {fault}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


TS_HEAD = '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n<TS version="2.1" language="en">\n'


def ts(*entries):
    body = "".join(
        f"<context><name>Box</name><message><source>{source}</source>{translation}</message></context>\n"
        for source, translation in entries)
    return TS_HEAD + body + "</TS>\n"


def self_test(lupdate):
    code = ('#include <QObject>\nclass Box : public QObject {\n    Q_OBJECT\n'
            '    void f() { tr("下一題"); tr("共 %1 題"); }\n};\n')
    good = ("<translation>Next</translation>", "<translation>%1 in all</translation>")
    cases = [
        ("complete", [("下一題", good[0]), ("共 %1 題", good[1])], None),
        ("unfinished", [("下一題", '<translation type="unfinished">Next</translation>'),
                        ("共 %1 題", good[1])], "translation is unfinished"),
        ("empty", [("下一題", "<translation></translation>"), ("共 %1 題", good[1])], "empty translation"),
        ("lost placeholder", [("下一題", good[0]), ("共 %1 題", "<translation>in all</translation>")],
         "placeholders"),
        ("Chinese kept", [("下一題", "<translation>下一題</translation>"), ("共 %1 題", good[1])],
         "Chinese left"),
        ("missing text", [("下一題", good[0])], "in the code, not in the file"),
        ("gone text", [("下一題", good[0]), ("共 %1 題", good[1]), ("退出", "<translation>Exit</translation>")],
         "no longer in the code"),
    ]
    failed = 0
    for name, entries, expected in cases:
        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            (root / "src").mkdir()
            (root / "src" / "box.cpp").write_text(code, encoding="utf-8")
            (root / "translations").mkdir()
            (root / "translations" / "t_en.ts").write_text(ts(*entries), encoding="utf-8")
            run = subprocess.run([sys.executable, __file__, lupdate, str(root)], capture_output=True, text=True)
        ok = run.returncode == 0 if expected is None else run.returncode == 1 and expected in run.stdout
        if not ok:
            failed += 1
            print(f"self-test {name}: expected {expected or 'no fault'}, got status {run.returncode}: "
                  f"{run.stdout}{run.stderr}")
    print(f"self-test: {len(cases) - failed} of {len(cases)} cases as expected")
    return 1 if failed else 0


def main(arguments):
    if len(arguments) == 3 and arguments[2] == "--self-test":
        return self_test(arguments[1])
    if len(arguments) in (2, 3):
        return check(arguments[1], arguments[2] if len(arguments) == 3 else Path(__file__).parent.parent)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
