#!/usr/bin/env python3
"""Lists the texts the code writes outside the catalogue, so the fonts bake their glyphs.

usage: gen_source_texts.py OUTPUT_CPP SOURCE...

Every string literal (adjacent literals joined) of the given C++ sources, and every line
of the given Markdown documents, that holds a character beyond ASCII becomes one entry: the language names of the choosers, the
welcome page's documents, texts shown as written in every language and the messages
of the libraries the launcher shows. ASCII-only texts need nothing: Latin is always
baked. The output is rewritten only when it changes, so an edit elsewhere in a source
rebuilds nothing.
"""

import sys
from pathlib import Path

SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0", "?": "?",
                  "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


class SourceError(Exception):
    pass


def unescape(body, where):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = body[i + 1]
        if nxt in "uU":
            width = 4 if nxt == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        elif nxt == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            # A byte escape: these texts are UTF-8, so a lone byte is no character.
            i = j
        elif nxt in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[nxt])
            i += 2
        else:
            raise SourceError(f"{where}: unknown escape \\{nxt}")
    return "".join(out)


def literals(text, where):
    """Yields the texts of the string literals of a C++ source, adjacent ones joined."""
    for _, value in literal_runs(text, where):
        yield value


def literal_runs(text, where):
    """Yields (offset, text) of each run of adjacent string literals of a C++ source."""
    i = 0
    n = len(text)
    pending = None  # the text of the literal run so far
    start = 0
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i < 0 else i + 2
            continue
        if c.isspace():
            i += 1
            continue
        # A prefix (u8, u, U, L) and R for raw, right before the quote.
        j = i
        while j < n and j - i < 3 and text[j] in "u8ULR":
            j += 1
        if j < n and text[j] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            if "R" in text[i:j]:
                open_paren = text.index("(", j)
                delim = text[j + 1:open_paren]
                end = text.index(")" + delim + '"', open_paren)
                value = text[open_paren + 1:end]
                i = end + len(delim) + 2
            else:
                k = j + 1
                while text[k] != '"':
                    if text[k] == "\n":
                        raise SourceError(f"{where}: unterminated string")
                    k += 2 if text[k] == "\\" else 1
                value = unescape(text[j + 1:k], where)
                i = k + 1
            if pending is None:
                start = j
            pending = value if pending is None else pending + value
            continue
        if pending is not None:
            yield start, pending
            pending = None
        if c == "'":
            # A character literal; a digit separator (1'000) has a digit before it.
            if i > 0 and text[i - 1].isalnum():
                i += 1
                continue
            k = i + 1
            while k < n and text[k] != "'":
                k += 2 if text[k] == "\\" else 1
            i = k + 1
            continue
        # Skip the rest of an identifier or number, so its tail is never read as a prefix.
        if c.isalnum() or c == "_":
            while i < n and (text[i].isalnum() or text[i] == "_"):
                i += 1
            continue
        i += 1
    if pending is not None:
        yield start, pending


def cpp_literal(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif ord(c) < 0x20:
            out.append(f"\\{ord(c):03o}")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    output = Path(argv[0])
    texts = set()
    for name in argv[1:]:
        path = Path(name)
        content = path.read_text(encoding="utf-8")
        # The documents the program ships are drawn line by line, Markdown marks and all.
        found = content.splitlines() if path.suffix == ".md" else literals(content, path.name)
        for text in found:
            if any(ord(c) > 0x7F for c in text):
                texts.add(text)
    lines = [
        "// Generated by qv-launcher/i18n/gen_source_texts.py from the program's sources; do not edit.",
        '#include "core/i18n_catalogue.hpp"',
        "",
        "namespace qv_launcher::i18n {",
        "namespace {",
        "constexpr std::string_view kSourceTexts[] = {",
    ]
    lines += [f"    {cpp_literal(t)}," for t in sorted(texts)]
    lines += [
        "};",
        "}  // namespace",
        "",
        "std::span<const std::string_view> source_texts() { return kSourceTexts; }",
        "",
        "}  // namespace qv_launcher::i18n",
        "",
    ]
    content = "\n".join(lines)
    if not output.exists() or output.read_text(encoding="utf-8") != content:
        output.write_text(content, encoding="utf-8")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except SourceError as e:
        print(f"gen_source_texts.py: {e}", file=sys.stderr)
        sys.exit(1)
