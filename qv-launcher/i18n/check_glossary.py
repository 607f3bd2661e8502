#!/usr/bin/env python3
"""Fails when a catalogue row names a term of the interface with another word than the
glossary gives it.

usage: check_glossary.py DATA_DIR

DATA_DIR/glossary.tsv gives each term (a regular expression over a row's English) its
Korean and Japanese word and the words that must not stand for it. Every row of
source.tsv whose English holds the term must use the word in ko.tsv and ja.tsv, and no
forbidden word outside it; so a card cannot say "サインイン" in its notice and
"ログイン" on its button. One run lists every row that breaks a term, with the row's
number, the term, the language and what is wrong.
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from gen_catalogue import DataError, data_lines, load_language, load_source  # noqa: E402

LANGUAGES = ("ko", "ja")
PLACEHOLDER = re.compile(r"\{[^{}]*\}")


def words(field):
    return [] if field == "-" else [w for w in field.split(",") if w]


def load_glossary(path):
    terms = []
    for where, fields in data_lines(path):
        if len(fields) != 6 or not all(fields):
            raise DataError(f"{where}: expected term, other senses, Korean, forbidden, Japanese, forbidden")
        try:
            term = re.compile(fields[0], re.IGNORECASE)
            other = None if fields[1] == "-" else re.compile(fields[1], re.IGNORECASE)
        except re.error as e:
            raise DataError(f"{where}: {e}") from e
        terms.append({"term": term, "other": other, "name": fields[0],
                      "ko": (fields[2], words(fields[3])), "ja": (fields[4], words(fields[5]))})
    if not terms:
        raise DataError(f"{path.name}: no terms")
    return terms


def spans(word, text):
    return [(m.start(), m.start() + len(word)) for m in re.finditer(re.escape(word), text)]


def outside(bad, word, text):
    """Whether `bad` occurs in `text` other than as part of `word`."""
    own = spans(word, text)
    return any(not any(lo <= b_lo and b_hi <= hi for lo, hi in own) for b_lo, b_hi in spans(bad, text))


def faults(rows, terms):
    """(row number, text) of each way a row breaks a term."""
    out = []
    for number, row in enumerate(rows, 1):
        english = PLACEHOLDER.sub(" ", row["en"])
        for t in terms:
            said = t["other"].sub(" ", english) if t["other"] else english
            if not t["term"].search(said):
                continue
            for lang in LANGUAGES:
                word, forbidden = t[lang]
                text = row[lang]
                if not text:
                    continue  # an untranslated row is the catalogue test's to report
                if word not in text:
                    out.append((number, f"{lang} lacks {word!r} for /{t['name']}/"))
                for bad in forbidden:
                    if outside(bad, word, text):
                        out.append((number, f"{lang} says {bad!r} where /{t['name']}/ is {word!r}"))
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    data = Path(argv[1])
    try:
        rows = load_source(data / "source.tsv")
        for lang in LANGUAGES:
            load_language(data / f"{lang}.tsv", rows, lang)
        terms = load_glossary(data / "glossary.tsv")
    except (DataError, OSError, UnicodeDecodeError) as e:
        print(f"check_glossary: {e}", file=sys.stderr)
        return 1
    found = faults(rows, terms)
    for number, what in found:
        print(f"row {number}: {what}: {rows[number - 1]['en']}")
    if found:
        print(f"check_glossary: {len(found)} faults; use the glossary's word for each term in ko.tsv and ja.tsv, "
              "or, where a term rightly reads otherwise, narrow its expression in glossary.tsv", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
