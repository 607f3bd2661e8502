#!/usr/bin/env python3
"""The one-word-per-term check on a small catalogue: which rows it holds to the glossary."""

import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check_glossary.py"

GLOSSARY = ("\\b(?:sign|log)(?:s|ged|ed|ing)?[- ]?in\\b\t-\t로그인\t사인인\tログイン\tサインイン\n"
            "\\bviewers?\\b\t-\t뷰어\t-\tビューアー\tビューア\n"
            "\\b(?:work)?spaces?\\b\t\\bextra spaces\\b\t공간\t워크스페이스\tスペース\tワークスペース\n")

# English, Korean, Japanese, and the faults the check reports for the row.
ROWS = [
    # A card whose button says ログイン and whose notice says サインイン.
    ("Sign in", "로그인", "ログイン", []),
    ("Sign in again, then request registration.", "다시 로그인한 뒤 등록을 요청하세요.",
     "もう一度サインインしてから登録をリクエストしてください。",
     ["ja lacks 'ログイン'", "ja says 'サインイン'"]),
    # The term's other spellings in English name it too.
    ("Checking sign-in…", "로그인 확인 중…", "ログインを確認中…", []),
    ("Signed in as {name}", "{name}(으)로 사인인됨", "{name} としてログイン中", ["ko lacks '로그인'", "ko says '사인인'"]),
    # A forbidden word that is part of the row's own word stands; on its own it does not.
    ("Open the viewer", "뷰어 열기", "ビューアーを開く", []),
    ("Open the viewer", "뷰어 열기", "ビューアを開く", ["ja lacks 'ビューアー'", "ja says 'ビューア'"]),
    ("Reload to view your workspaces.", "다시 불러와 워크스페이스를 확인하세요.", "再読み込みしてスペースを表示してください。",
     ["ko lacks '공간'", "ko says '워크스페이스'"]),
    ("Reload to view your workspaces.", "다시 불러와 공간을 확인하세요.", "再読み込みしてワークスペースを表示してください。",
     ["ja says 'ワークスペース'"]),
    # Another sense of the word, and a placeholder's name, are not the term.
    ("Enter a name without extra spaces.", "불필요한 공백이 없는 이름을 입력하세요.", "余分な空白のない名前を入力してください。", []),
    ("Registering with {workspace}.", "{workspace}에 등록하는 중입니다.", "{workspace} に登録しています。", []),
]


class CheckGlossary(unittest.TestCase):
    def run_check(self, glossary=GLOSSARY):
        with tempfile.TemporaryDirectory() as tmp:
            data = Path(tmp)
            source, ko, ja = [], [], []
            for n, (en, k, j, _) in enumerate(ROWS, 1):
                source.append(f"{n}\t1\t{en}\t{en}\n")
                ko.append(f"{n}\t{en}\t{k}\n")
                ja.append(f"{n}\t{en}\t{j}\n")
            for name, lines in (("source.tsv", source), ("ko.tsv", ko), ("ja.tsv", ja)):
                (data / name).write_text("".join(lines), encoding="utf-8")
            (data / "glossary.tsv").write_text(glossary, encoding="utf-8")
            done = subprocess.run([sys.executable, str(CHECK), str(data)], capture_output=True, text=True,
                                  check=False)
            return done.returncode, done.stdout.splitlines(), done.stderr

    def test_reports_each_row_that_names_a_term_with_another_word(self):
        code, lines, _ = self.run_check()
        self.assertEqual(code, 1)
        reported = [(int(m[1]), m[2]) for m in (re.match(r"row (\d+): (\w+ \w+ '[^']*')", line) for line in lines)]
        expected = [(n, fault) for n, (_, _, _, faults) in enumerate(ROWS, 1) for fault in faults]
        self.assertEqual(reported, expected)

    def test_a_glossary_line_without_its_columns_stops_the_check(self):
        code, lines, err = self.run_check(GLOSSARY + "\\bhost\\b\t호스트\tホスト\n")
        self.assertEqual((code, lines), (1, []))
        self.assertIn("glossary.tsv:4: expected term, other senses", err)


if __name__ == "__main__":
    unittest.main()
