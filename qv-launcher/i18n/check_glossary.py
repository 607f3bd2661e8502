#!/usr/bin/env python3
"""Fails when a catalogue row names a term of the interface with another word than the
glossary gives it.

usage: check_glossary.py DATA_DIR

DATA_DIR/glossary.tsv gives each term (a regular expression over a row's English) the
English wordings that must not stand for it, and its Korean and Japanese word and the
words that must not stand for it. Every row of source.tsv whose English holds the term
must use the word in ko.tsv and ja.tsv; no row, whatever its English, may use a forbidden
word outside the words of the terms it names, nor a forbidden English wording. So a card
cannot say "サインイン" in its notice and "ログイン" on its button, nor "log in" where
the others say "sign in". One run lists every row that breaks a term, with the row's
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
        if len(fields) != 7 or not all(fields):
            raise DataError(f"{where}: expected term, other senses, forbidden English, Korean, forbidden, "
                            "Japanese, forbidden")
        try:
            term, other, english = (None if f == "-" else re.compile(f, re.IGNORECASE) for f in fields[:3])
        except re.error as e:
            raise DataError(f"{where}: {e}") from e
        if term is None:
            raise DataError(f"{where}: no term")
        terms.append({"term": term, "other": other, "english": english, "name": fields[0],
                      "ko": (fields[3], words(fields[4])), "ja": (fields[5], words(fields[6]))})
    if not terms:
        raise DataError(f"{path.name}: no terms")
    return terms


def spans(word, text):
    return [(m.start(), m.start() + len(word)) for m in re.finditer(re.escape(word), text)]


def outside(bad, own_words, text):
    """Whether `bad` occurs in `text` other than as part of one of `own_words`."""
    own = [s for word in own_words for s in spans(word, text)]
    return any(not any(lo <= b_lo and b_hi <= hi for lo, hi in own) for b_lo, b_hi in spans(bad, text))


def faults(rows, terms):
    """(row number, text) of each way a row breaks a term."""
    out = []
    for position, row in enumerate(rows, 1):
        number = row.get("number", position)
        english = PLACEHOLDER.sub(" ", row["en"])
        # What the row says of each term once that term's other senses are taken out.
        said = {id(t): t["other"].sub(" ", english) if t["other"] else english for t in terms}
        named = [t for t in terms if t["term"].search(said[id(t)])]
        refused = set()
        for t in terms:
            if t["english"] and (m := t["english"].search(said[id(t)])):
                out.append((number, f"en says {m[0]!r} where /{t['name']}/ is meant"))
            # A row about another sense of the word may render that sense as it should.
            if t not in named and said[id(t)] != english:
                continue
            for lang in LANGUAGES:
                word, forbidden = t[lang]
                text = row[lang]
                if not text:
                    continue  # an untranslated row is the catalogue test's to report
                if t in named:
                    if word not in text:
                        out.append((number, f"{lang} lacks {word!r} for /{t['name']}/"))
                    own = [word]
                else:
                    # Another term's forbidden word may be this row's own word ("뷰어"
                    # for a viewer, refused only for the connected ones).
                    own = [word] + [u[lang][0] for u in named]
                for bad in forbidden:
                    if (lang, bad) not in refused and outside(bad, own, text):
                        refused.add((lang, bad))  # once a row, though several terms refuse it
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
    english = {row["number"]: row["en"] for row in rows}
    for number, what in found:
        print(f"row {number}: {what}: {english[number]}")
    if found:
        print(f"check_glossary: {len(found)} faults; use the glossary's word for each term in source.tsv, ko.tsv and "
              "ja.tsv, or, where a word rightly reads otherwise, add that sense to the term's other senses in "
              "glossary.tsv", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
