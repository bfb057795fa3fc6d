#!/usr/bin/env python3
"""Checks the relative links of README.md and docs/*.md.

Every [text](path), [text](path#anchor) and [text](#anchor) outside code
must name a file that exists, and an anchor must be one of the target's
headings as GitHub makes them (lower case, spaces to '-', punctuation other
than '-' and '_' dropped, '-1', '-2' ... for a heading's repeats). Links to
http:, https: and mailto: are not checked. Prints FILE:LINE: LINK: why for
every broken link and exits 1 if there is one.

    scripts/check_doc_links.py [ROOT]        (default: the project's root)
    scripts/check_doc_links.py --self-test   checks the checker on a few cases
"""

import re
import sys
import tempfile
import unicodedata
from pathlib import Path

LINK = re.compile(r"\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
EXTERNAL = ("http:", "https:", "mailto:")


def slug(heading):
    """GitHub's anchor for a heading's text."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link keeps its text
    text = text.replace("`", "").lower()
    kept = []
    for char in text:
        if char in " -_" or unicodedata.category(char)[0] in "LNM":
            kept.append("-" if char == " " else char)
    return "".join(kept)


def lines_outside_code(text):
    """(line number, line) of the lines that are not inside a fenced or indented code block."""
    in_fence = False
    previous_blank = True
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        if previous_blank and line.startswith("    ") and line.strip():
            continue  # an indented code block (its lines follow a blank one or each other)
        previous_blank = not line.strip()
        yield number, line


def anchors(path, cache):
    if path not in cache:
        seen = {}
        found = set()
        for _, line in lines_outside_code(path.read_text(encoding="utf-8")):
            match = HEADING.match(line)
            if not match:
                continue
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def without_inline_code(line):
    return re.sub(r"(`+).*?\1", lambda m: " " * len(m.group(0)), line)


def check(root):
    """The broken links under root, as 'FILE:LINE: LINK: why' lines."""
    root = Path(root)
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    cache = {}
    problems = []
    for page in pages:
        if not page.exists():
            continue
        name = page.relative_to(root).as_posix()
        for number, line in lines_outside_code(page.read_text(encoding="utf-8")):
            for match in LINK.finditer(without_inline_code(line)):
                link = match.group(1)
                if not link or link.lower().startswith(EXTERNAL):
                    continue
                target, _, anchor = link.partition("#")
                target_path = (page.parent / target).resolve() if target else page
                where = f"{name}:{number}: {link}"
                if not target_path.exists():
                    problems.append(f"{where}: no file {target}")
                elif anchor and target_path.suffix == ".md" and anchor not in anchors(target_path, cache):
                    problems.append(f"{where}: {target_path.name} has no heading #{anchor}")
    return problems


# The checker's own cases: a page's text, and how many broken links it has.
SELF_TEST_CASES = [
    ("a good link to a page and its heading", "[x](docs/b.md#some-heading)", 0),
    ("a missing file", "[x](docs/nothing.md)", 1),
    ("a missing anchor", "[x](docs/b.md#no-such-heading)", 1),
    ("a heading with backticks and punctuation", "[x](docs/b.md#the---check-option-dont-panic)", 0),
    ("a repeated heading's second anchor", "[x](docs/b.md#again-1)", 0),
    ("a repeated heading's third anchor, which does not exist", "[x](docs/b.md#again-2)", 1),
    ("an in-page anchor", "# Top\n\n[x](#top)", 0),
    ("an in-page anchor that is missing", "# Top\n\n[x](#bottom)", 1),
    ("an external link and a link in code", "[x](https://example.org/#y)\n\n    [x](gone.md)\n\n`[x](gone.md)`", 0),
    ("an image beside the page", "![x](docs/pic.png) ![y](docs/none.png)", 1),
]
SELF_TEST_TARGET = """# Some heading

## The `--check` option: don't panic!

## Again

## Again

```sh
# Not a heading
```
"""


def self_test():
    failures = 0
    for what, readme, expected in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as scratch:
            root = Path(scratch)
            (root / "docs").mkdir()
            (root / "docs" / "b.md").write_text(SELF_TEST_TARGET, encoding="utf-8")
            (root / "docs" / "pic.png").write_bytes(b"")
            (root / "README.md").write_text(readme + "\n", encoding="utf-8")
            found = check(root)
        status = "ok" if len(found) == expected else "FAILED"
        failures += status != "ok"
        print(f"{status}: {what}: {len(found)} broken, {expected} expected {found}")
    assert slug("Fuzzing the item list reader") == "fuzzing-the-item-list-reader"
    assert slug("The program's onset_ms beside the recording") == "the-programs-onset_ms-beside-the-recording"
    return 1 if failures else 0


def main(arguments):
    if arguments == ["--self-test"]:
        return self_test()
    root = Path(arguments[0]) if arguments else Path(__file__).resolve().parent.parent
    problems = check(root)
    for problem in problems:
        print(problem)
    print(f"{len(problems)} broken link(s)" if problems else "every link resolves")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
