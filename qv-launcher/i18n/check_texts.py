#!/usr/bin/env python3
"""Fails when the launcher's code, or a library sentence the window draws, writes a
window text the catalogue lacks.

usage: check_texts.py DATA_DIR ROOT

Scans the C++ sources under ROOT/qv-launcher/src, the library files named in
DATA_DIR/library_sources.tsv, and every other file of the libraries the launcher links
(qv-base, qv-net, qv-signal, qv-stream, platform; their tests aside) that writes a
sentence of the catalogue: a catalogue row exists because the window draws that text,
so the file it comes from is a file whose texts reach the window, and a sentence added
beside it is read without anyone listing the file. A sentence is two words or more, or
a text in another script; a single word of the catalogue ("Status", "Disconnect") is
as often a protocol's key and finds no file. A found file whose texts never reach the
window as they stand (its errors only sorted into classes, each shown by a sentence of
ours) is passed over whole by an "@path" entry of allowed_english.tsv with that
reason.

Each text the code writes is read as a whole: adjacent literals joined, and literals
glued to values with "+", "+=" or "<<" (or wrapped in std::string) composed into one
text with "{}" where a value goes. A text that reads like a sentence or a label (two
words with a space between, punctuation beside it or not: "Status: offline", "Paused —
offline", "Error (timeout)", wherever it starts; one word beside a value, "Name: {}",
"{} online", "Offline — {}"; one capitalised word, hyphenated or not, or one word in
capitals; any text in another script) must be a catalogue text, or
have the shape of a catalogue template ("Could not save {}: {}" for "Could not save
{name}: {error}"), or be an entry of DATA_DIR/allowed_english.tsv, which says why it
stays English: the text itself, "@path#name" for every text inside the braces (or the
statement) that follow `name` in that file, or "@path" for the whole file (path from
ROOT). Only the arguments of calls that write to standard error, of assertions, and an
error's context phrase in lower case ("read settings {}") are passed over, each by the
call it is handed to. One run lists every offender with its file and line, and every
allow-list entry no source writes any more.
"""

import re
import sys
import unicodedata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from gen_catalogue import DataError, data_lines, load_source, unescape  # noqa: E402
from gen_source_texts import SourceError  # noqa: E402
from gen_source_texts import unescape as unescape_cpp  # noqa: E402

LAUNCHER_SOURCES = Path("qv-launcher/src")
# The libraries the launcher links, whose files are read when they write a catalogue
# sentence.
LIBRARIES = [Path(p) for p in ("qv-base", "qv-net", "qv-signal", "qv-stream", "platform")]

# ---- reading a text ----

# A word: lower case after its first letter, or all capitals; parts joined by a hyphen
# or an apostrophe ("Try-again", "can't") make one word.
_PART = r"(?:[A-Za-z][a-z]+|[A-Z]{2,})"
_WORD = rf"{_PART}(?:-{_PART}|['’][a-z]+)*"
WORD = re.compile(rf"(?<![A-Za-z0-9_]){_WORD}(?![A-Za-z0-9_])")
# Two words with a space between them, with or without punctuation at either side of
# it ("Status: offline", "Paused — offline", "Error (timeout)", "Hello, world"); a
# value stands for a word.
# Not a format directive's "%" ("first-frame-ms %lld").
_MARK = r"[^\sA-Za-z0-9_{}%]"
_GAP = rf"{_MARK}{{0,2}}[ ]+(?:{_MARK}{{1,2}}[ ]+)?{_MARK}{{0,2}}"
WORD_PAIR = re.compile(rf"(?<![A-Za-z0-9_])(?:{_WORD}|\{{\}}){_GAP}(?:{_WORD}|\{{\}})(?![A-Za-z0-9_])")
# One word beside a value, on either side ("Name: {}", "{} online", "Offline — {}").
WORD_BY_VALUE = re.compile(rf"(?<![A-Za-z0-9_])(?:{_WORD}{_GAP}\{{\}}|\{{\}}{_GAP}{_WORD})(?![A-Za-z0-9_])")
LABEL = re.compile(rf"^(?:[A-Z][a-z]+(?:-{_PART}|['’][a-z]+)*|[A-Z]{{2,}})[.:!?…]?$")
PLACEHOLDER = re.compile(r"\{[^{}]*\}")


def shape(text):
    return PLACEHOLDER.sub("{}", text)


def beyond_ascii_letters(text):
    return any(ord(c) > 0x7F and unicodedata.category(c).startswith("L") for c in text)


def window_shaped(text):
    """A sentence or a label of ours, or a text in another script."""
    bare = shape(text)
    if len(WORD.findall(bare)) >= 2 and WORD_PAIR.search(bare):
        return True
    if WORD_BY_VALUE.search(bare):
        return True
    return bool(LABEL.match(text)) or beyond_ascii_letters(text)


def catalogue(data):
    rows = load_source(data / "source.tsv")
    texts = {r["source"] for r in rows} | {r["en"] for r in rows}
    return texts, {shape(t) for t in texts if PLACEHOLDER.search(t)}


def table(path, what):
    """first column -> second, from lines "entry<TAB>reason"; '#' lines are comments."""
    entries = {}
    for where, fields in data_lines(path):
        if len(fields) != 2 or not fields[1].strip():
            raise DataError(f"{where}: expected {what}, tab, reason")
        text = unescape(fields[0], where)
        if text in entries:
            raise DataError(f"{where}: given twice")
        entries[text] = fields[1]
    return entries


# ---- tokens ----

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z]|[0-9A-Za-z_.])*")
PUNCT = re.compile(r"::|->|\+\+|--|\+=|-=|<<=|>>=|<<|&&|\|\||==|!=|<=|>=|[^\sA-Za-z0-9_]")
LITERAL_PREFIXES = {"u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"}
OPEN = {"(": ")", "[": "]", "{": "}"}


class Token:
    __slots__ = ("kind", "value", "start", "end", "match")

    def __init__(self, kind, value, start, end):
        self.kind, self.value, self.start, self.end, self.match = kind, value, start, end, None


def read_literal(text, i, prefix, where):
    """(value, end) of the string literal whose quote is at text[i]."""
    if "R" in prefix:
        open_paren = text.index("(", i)
        delim = text[i + 1:open_paren]
        end = text.index(")" + delim + '"', open_paren)
        return text[open_paren + 1:end], end + len(delim) + 2
    k = i + 1
    while text[k] != '"':
        if text[k] == "\n":
            raise SourceError(f"{where}: unterminated string")
        k += 2 if text[k] == "\\" else 1
    return unescape_cpp(text[i + 1:k], where), k + 1


def tokens(text, where):
    """The tokens of a C++ source, comments dropped, adjacent string literals joined into
    one "lit" token (with their prefixes and suffixes)."""
    out = []
    joining = False  # the last token is a literal the next one continues
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c.isspace():
            i += 1
            continue
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
            continue
        start, prefix = i, ""
        word = IDENT.match(text, i)
        if word and word.group(0) in LITERAL_PREFIXES and text.startswith('"', word.end()):
            prefix, i = word.group(0), word.end()
        if text.startswith('"', i):
            value, i = read_literal(text, i, prefix, where)
            suffix = IDENT.match(text, i)  # "text"s, "text"sv
            if suffix:
                i = suffix.end()
            if joining:
                out[-1].value += value
                out[-1].end = i
            else:
                out.append(Token("lit", value, start, i))
            joining = True
            continue
        joining = False
        if word:
            out.append(Token("id", word.group(0), i, word.end()))
            i = word.end()
            continue
        if c == "'":
            k = i + 1
            while k < n and text[k] != "'":
                k += 2 if text[k] == "\\" else 1
            out.append(Token("num", text[i:k + 1], i, k + 1))
            i = k + 1
            continue
        number = NUMBER.match(text, i)
        if number:
            out.append(Token("num", number.group(0), i, number.end()))
            i = number.end()
            continue
        punct = PUNCT.match(text, i)
        out.append(Token("op", punct.group(0), i, punct.end()))
        i = punct.end()
    # Brackets pair up; a stray closer pairs with nothing.
    stack = []
    for k, t in enumerate(out):
        if t.kind == "op" and t.value in OPEN:
            stack.append(k)
        elif t.kind == "op" and t.value in (")", "]", "}"):
            while stack and OPEN[out[stack[-1]].value] != t.value:
                stack.pop()
            if stack:
                out[stack.pop()].match = k
    return out


# ---- texts the code composes ----

# Wrapping a literal in one of these keeps it a literal of the text.
STRING_TYPES = {"std::string", "std::string_view", "string", "string_view"}
PREFIX_OPS = {"!", "~", "-", "*", "&", "++", "--", "+"}
JOINERS = {"+", "+=", "<<"}
# Calls whose arguments never reach the window: standard error and assertions.
UNDRAWN_CALLS = {"stderr_line", "static_assert", "assert", "perror"}
STDERR_STREAMS = {"cerr", "clog"}
# An error's context phrase names the step that failed, in lower case ("read settings
# {}"): the detail printed under a sentence of ours, never the sentence.
CONTEXT_CALLS = {"context", "with_context", "fail_errno", "from_errno"}
STDIO_WRITERS = {"fprintf", "fputs", "vfprintf"}


class Composer:
    """Finds the texts of a token list: each chain of operands joined by "+", "+=" or
    "<<" that holds a literal, as (offset of its first literal, composed text)."""

    def __init__(self, toks):
        self.t = toks
        self.found = []

    def operand(self, i, hi):
        """(next index, literal text or None, offset of that literal)."""
        t = self.t
        prefixed = False
        while i < hi and t[i].kind == "op" and t[i].value in PREFIX_OPS:
            i, prefixed = i + 1, True
        if i >= hi:
            return i, None, None
        first = t[i]
        text, at, name = None, None, None
        if first.kind == "lit":
            text, at = first.value, first.start
            i += 1
        elif first.kind == "id":
            name = first.value
            i += 1
            while i + 1 < hi and t[i].value == "::" and t[i + 1].kind == "id":
                name += "::" + t[i + 1].value
                i += 2
        elif first.kind == "op" and first.value in OPEN and first.match is not None:
            inner = self.single_literal(i)
            if first.value == "(" and inner:
                text, at = inner.value, inner.start
            else:
                self.scan(i + 1, first.match)
            i = first.match + 1
        else:
            return i + 1, None, None
        while i < hi:
            nxt = t[i]
            if nxt.kind == "op" and nxt.value in (".", "->", "::") and i + 1 < hi and t[i + 1].kind == "id":
                i, text, name = i + 2, None, None
            elif nxt.kind == "op" and nxt.value in OPEN and nxt.match is not None:
                inner = self.single_literal(i)
                if name in STRING_TYPES and nxt.value in "({" and inner:
                    text, at = inner.value, inner.start
                else:
                    self.scan(i + 1, nxt.match)
                    text = None
                i, name = nxt.match + 1, None
            elif nxt.kind == "op" and nxt.value in ("++", "--"):
                i, text = i + 1, None
            else:
                break
        if prefixed:
            text = None
        return i, text, at

    def single_literal(self, open_at):
        t = self.t
        close = t[open_at].match
        return t[open_at + 1] if close == open_at + 2 and t[open_at + 1].kind == "lit" else None

    def scan(self, lo, hi):
        t = self.t
        chain, joiners = [], []
        joined = False
        i = lo
        while i < hi:
            tok = t[i]
            starts = tok.kind in ("lit", "id", "num") or (tok.kind == "op" and tok.value in OPEN)
            if tok.kind == "op" and tok.value in PREFIX_OPS and (not chain or joined):
                starts = True
            if starts:
                if chain and not joined:
                    self.close(chain, joiners)
                    chain, joiners = [], []
                i, text, at = self.operand(i, hi)
                chain.append((text, at))
                joined = False
            elif tok.kind == "op" and tok.value in JOINERS and chain and not joined:
                joiners.append(tok.value)
                joined = True
                i += 1
            else:
                self.close(chain, joiners)
                chain, joiners, joined = [], [], False
                i += 1
        self.close(chain, joiners)

    def close(self, chain, joiners):
        if not any(text is not None for text, _ in chain):
            return
        # A stream written to is no part of the text: out << "a" << value.
        if joiners and joiners[0] == "<<" and chain[0][0] is None:
            chain = chain[1:]
        at = next(at for text, at in chain if text is not None)
        self.found.append((at, "".join("{}" if text is None else text for text, _ in chain)))


def undrawn_spans(toks):
    """(start, end, lower case only) offsets of what is written only to standard error,
    asserted, or an error's context phrase."""
    spans = []
    for k, tok in enumerate(toks):
        if tok.kind != "id":
            continue
        call = k + 1 < len(toks) and toks[k + 1].value == "(" and toks[k + 1].match is not None
        if call and tok.value in UNDRAWN_CALLS:
            spans.append((tok.start, toks[toks[k + 1].match].end, False))
        elif call and tok.value in CONTEXT_CALLS:
            spans.append((tok.start, toks[toks[k + 1].match].end, True))
        elif call and tok.value in STDIO_WRITERS:
            args = toks[k + 2:toks[k + 1].match]
            if any(a.kind == "id" and a.value == "stderr" for a in args):
                spans.append((tok.start, toks[toks[k + 1].match].end, False))
        elif tok.value in STDERR_STREAMS:
            depth, j = 0, k
            while j < len(toks) and not (depth == 0 and toks[j].value == ";"):
                depth += {"(": 1, "[": 1, "{": 1, ")": -1, "]": -1, "}": -1}.get(toks[j].value, 0)
                j += 1
            spans.append((tok.start, toks[min(j, len(toks) - 1)].end, False))
    return spans


def composed_texts(toks):
    """(offset, text, passed over) of each text a C++ source's tokens write."""
    composer = Composer(toks)
    composer.scan(0, len(toks))
    spans = undrawn_spans(toks)
    for at, text in sorted(composer.found):
        yield at, text, any(lo <= at < hi and not (lower and text[:1].isupper()) for lo, hi, lower in spans)


def scope(toks, name):
    """(start, end) offsets of what the first `name` of a source defines: the braces that
    follow it, or its statement up to the ";" when that comes first; None if no name."""
    for k, tok in enumerate(toks):
        if tok.kind == "id" and tok.value == name:
            for j in range(k + 1, len(toks)):
                if toks[j].value == "{" and toks[j].match is not None:
                    return tok.start, toks[toks[j].match].end
                if toks[j].value == ";":
                    return tok.start, toks[j].end
            return None
    return None


# ---- the check ----

def cpp_files(folder):
    return [p for p in sorted(folder.rglob("*")) if p.suffix in (".cpp", ".hpp") and p.is_file()]


def sentence(text):
    """Two words or more, or a text in another script: a single word a library writes
    ("Status", "Disconnect") is as often a key of a protocol as a label."""
    return bool(WORD_PAIR.search(shape(text))) or beyond_ascii_letters(text)


def holds_catalogue_sentence(toks, texts, shapes):
    return any(sentence(text) and (text in texts or ("{}" in text and shape(text) in shapes))
               for _, text, skipped in composed_texts(toks) if not skipped)


def sources(root, data, texts, shapes):
    """(path, relative path, tokens) of every file to scan: the launcher's, the library
    files listed, and every other library file that writes a sentence of the catalogue."""
    found = cpp_files(root / LAUNCHER_SOURCES)
    for name in table(data / "library_sources.tsv", "path"):
        path = root / name
        if not path.is_file():
            raise DataError(f"library_sources.tsv: no file {name}")
        found.append(path)
    out = [(p, p.relative_to(root), tokens(p.read_text(encoding="utf-8"), str(p.relative_to(root))))
           for p in found]
    listed = set(found)
    for library in LIBRARIES:
        for path in cpp_files(root / library):
            rel = path.relative_to(root)
            if path in listed or "tests" in rel.parts:
                continue
            toks = tokens(path.read_text(encoding="utf-8"), str(rel))
            if holds_catalogue_sentence(toks, texts, shapes):
                out.append((path, rel, toks))
    return out


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    data, root = Path(argv[1]), Path(argv[2])
    try:
        texts, shapes = catalogue(data)
        allow = table(data / "allowed_english.tsv", "text")
        files = sources(root, data, texts, shapes)
    except (DataError, OSError, SourceError) as e:
        print(f"check_texts: {e}", file=sys.stderr)
        return 1
    missing, used = [], set()
    for path, rel, toks in files:
        content = path.read_text(encoding="utf-8")
        scopes = []
        for entry in allow:
            file, _, name = entry[1:].partition("#")
            if entry.startswith("@") and Path(file) == rel:
                scopes.append((entry, scope(toks, name) if name else (0, len(content))))
        for at, text, skipped in composed_texts(toks):
            if skipped or not window_shaped(text):
                continue
            if text in allow:
                used.add(text)
                continue
            inside = [entry for entry, span in scopes if span and span[0] <= at < span[1]]
            if inside:
                used.update(inside)
                continue
            if text in texts or ("{}" in text and shape(text) in shapes):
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
              "filled in, filled with fill_placeholders rather than glued with +), or, if it never reaches the "
              "window, to allowed_english.tsv with the reason", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
