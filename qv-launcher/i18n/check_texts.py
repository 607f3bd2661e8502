#!/usr/bin/env python3
"""Fails when the launcher's code writes a window text the catalogue lacks.

usage: check_texts.py DATA_DIR SOURCE_DIR

Every string literal of the C++ sources under SOURCE_DIR (adjacent literals joined)
that reads like a sentence or label of ours must be a catalogue text (a composed
message is written as its row's template and filled) or an entry of
DATA_DIR/allowed_english.tsv, which says why it stays English: the text itself, or
"@path#name" for every literal inside the braces that follow `name` in that file
(path relative to SOURCE_DIR's parent). Literals handed only to standard error are
skipped. One run lists every offender with its file and line, and every allow-list
entry no source writes any more.
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from gen_catalogue import DataError, load_source, unescape  # noqa: E402
from gen_source_texts import SourceError, literal_runs  # noqa: E402

# A literal reads like a window text when it starts like a sentence (a capital, a
# placeholder or a quote before words) and holds two words of letters.
SENTENCE = re.compile(r"^(?:[A-Z]|\{[^{}]*\}.*[A-Za-z]|'.*[A-Za-z])")
WORDS = re.compile(r"[A-Za-z][a-z]+")
# Written only to standard error: the statement the literal is in names it.
STDERR = re.compile(r"stderr_line\s*\(|std::cerr|\bstderr\b")


def window_shaped(text):
    return bool(SENTENCE.match(text)) and " " in text and len(WORDS.findall(text)) >= 2


def catalogue(data):
    rows = load_source(data / "source.tsv")
    return {r["source"] for r in rows} | {r["en"] for r in rows}


def allowed(path):
    """entry -> reason, from lines "entry<TAB>reason"; '#' lines are comments."""
    entries = {}
    with open(path, encoding="utf-8", newline="\n") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            where = f"{path.name}:{lineno}"
            fields = line.split("\t")
            if len(fields) != 2 or not fields[1].strip():
                raise DataError(f"{where}: expected text, tab, reason")
            text = unescape(fields[0], where)
            if text in entries:
                raise DataError(f"{where}: given twice")
            entries[text] = fields[1]
    return entries


LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)\'|//[^\n]*')


def scope(content, name):
    """(start, end) of the braces that follow the first `name` in a source, or None."""
    # Braces inside literals and comments do not count.
    blank = LITERAL.sub(lambda m: " " * len(m.group(0)), content)
    found = re.search(r"\b" + re.escape(name) + r"\b", blank)
    if not found:
        return None
    open_at = blank.find("{", found.end())
    depth = 0
    for i in range(open_at, len(blank)):
        depth += {"{": 1, "}": -1}.get(blank[i], 0)
        if depth == 0:
            return found.start(), i
    return None


def statement_before(content, at):
    start = max(content.rfind(";", 0, at), content.rfind("{", 0, at), content.rfind("}", 0, at))
    end = content.find(";", at)
    return content[start + 1:end if end >= 0 else len(content)]


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    data, sources = Path(argv[1]), Path(argv[2])
    try:
        texts = catalogue(data)
        allow = allowed(data / "allowed_english.tsv")
    except (DataError, OSError) as e:
        print(f"check_texts: {e}", file=sys.stderr)
        return 1
    missing, used = [], set()
    for path in sorted(sources.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        content = path.read_text(encoding="utf-8")
        rel = path.relative_to(sources.parent)
        try:
            runs = list(literal_runs(content, str(rel)))
        except SourceError as e:
            print(f"check_texts: {e}", file=sys.stderr)
            return 1
        scopes = []
        for entry in allow:
            file, _, name = entry[1:].partition("#")
            if entry.startswith("@") and Path(file) == rel:
                scopes.append((entry, scope(content, name)))
        for at, text in runs:
            if not window_shaped(text):
                continue
            if text in allow:
                used.add(text)
                continue
            inside = [entry for entry, span in scopes if span and span[0] <= at <= span[1]]
            if inside:
                used.update(inside)
                continue
            if text in texts:
                continue
            if STDERR.search(statement_before(content, at)):
                continue
            line = content.count("\n", 0, at) + 1
            missing.append(f"{rel}:{line}: {text!r}")
    stale = [t for t in allow if t not in used]
    for m in missing:
        print(f"not in the catalogue: {m}")
    for t in stale:
        print(f"allowed_english.tsv: no source writes {t!r} any more")
    if missing or stale:
        print(f"check_texts: {len(missing)} window texts outside the catalogue, {len(stale)} stale entries; add "
              "each text as a row of source.tsv, ko.tsv and ja.tsv (a template with placeholders for what is "
              "filled in), or, if it never reaches the window, to allowed_english.tsv with the reason",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
