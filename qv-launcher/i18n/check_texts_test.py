#!/usr/bin/env python3
"""The window-text check on a small source tree: what it flags, skips and reports stale."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check_texts.py"

SOURCE_TSV = "1\t1\tCould not save {name}: {error}\tCould not save {name}: {error}\n2\t1\t저장\tSave\n"

APP_CPP = r'''
void save(std::string& status, const std::string& name) {
  status = "Could not save " + name;  // a prefix glued to a value
  status = fill_placeholders("Could not save {name}: {error}", {{"name", name}});
  qv::stderr_line("Refresh failed for the directory: " + name);
  // status = "A commented sentence stays out";
  status = "Save";
}
const Texts kEnglish{"Your computer. Within reach.", "Open { brace inside a literal",
                     '{', "The review record {path} is not readable text"};
const char* kAfter = "Written after the allowed table";
'''

ALLOWED = ("@src/app.cpp#kEnglish\tcarries its own translations\n"
           "Nobody writes this any more\tgone\n")


class CheckTexts(unittest.TestCase):
    def run_check(self):
        with tempfile.TemporaryDirectory() as tmp:
            data, src = Path(tmp, "i18n"), Path(tmp, "src")
            data.mkdir()
            src.mkdir()
            (data / "source.tsv").write_text(SOURCE_TSV, encoding="utf-8")
            (data / "allowed_english.tsv").write_text(ALLOWED, encoding="utf-8")
            (src / "app.cpp").write_text(APP_CPP, encoding="utf-8")
            done = subprocess.run([sys.executable, str(CHECK), str(data), str(src)], capture_output=True,
                                  text=True, check=False)
            return done.returncode, done.stdout.splitlines()

    def test_flags_glued_prefixes_and_texts_past_an_allowed_table_and_stale_entries(self):
        code, lines = self.run_check()
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            "not in the catalogue: src/app.cpp:3: 'Could not save '",
            "not in the catalogue: src/app.cpp:11: 'Written after the allowed table'",
            "allowed_english.tsv: no source writes 'Nobody writes this any more' any more",
        ])


if __name__ == "__main__":
    unittest.main()
