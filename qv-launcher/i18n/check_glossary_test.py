#!/usr/bin/env python3
"""The one-word-per-term check on a small catalogue: which rows it holds to the glossary."""

import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check_glossary.py"

GLOSSARY = ("\\b(?:sign|log)(?:s|ged|ed|ing)?[- ]?in\\b\t\\bopen at login\\b\t\\blog(?:s|ged|ging)?[- ]?in\\b"
            "\t로그인\t사인인,로그온\tログイン\tサインイン\n"
            "\\bviewers?\\b\t\\bcurrent viewers\\b\t-\t뷰어\t-\tビューアー\tビューア\n"
            "\\bcurrent viewers\\b\t-\t-\t접속자\t뷰어\tビューアー\tビューア\n"
            "\\b(?:work)?spaces?\\b\t\\bextra spaces\\b\t\\bworkspaces?\\b\t공간\t워크스페이스\tスペース\tワークスペース\n"
            "\\bcredentials?\\b\t-\t-\t자격 증명\t인증 정보\t認証情報\t資格情報\n")

# English, Korean, Japanese, and the faults the check reports for the row.
ROWS = [
    # A card whose button says ログイン and whose notice says サインイン.
    ("Sign in", "로그인", "ログイン", []),
    ("Sign in again, then request registration.", "다시 로그인한 뒤 등록을 요청하세요.",
     "もう一度サインインしてから登録をリクエストしてください。",
     ["ja lacks 'ログイン'", "ja says 'サインイン'"]),
    # The term's other spellings in English name it too, and are refused there.
    ("Checking sign-in…", "로그인 확인 중…", "ログインを確認中…", []),
    ("Signed in as {name}", "{name}(으)로 사인인됨", "{name} としてログイン中", ["ko lacks '로그인'", "ko says '사인인'"]),
    ("Log in again for a new link.", "새 링크를 받으려면 다시 로그인하세요.", "新しいリンクを受け取るには再度ログインしてください。",
     ["en says 'Log in'"]),
    ("No company is linked to this login.", "이 로그인에 연결된 회사가 없습니다.", "このログインに紐づく会社はありません。",
     ["en says 'login'"]),
    # A forbidden word that is part of the row's own word stands; on its own it does not.
    ("Open the viewer", "뷰어 열기", "ビューアーを開く", []),
    ("Open the viewer", "뷰어 열기", "ビューアを開く", ["ja lacks 'ビューアー'", "ja says 'ビューア'"]),
    ("Reload to view your workspaces.", "다시 불러와 워크스페이스를 확인하세요.", "再読み込みしてスペースを表示してください。",
     ["en says 'workspaces'", "ko lacks '공간'", "ko says '워크스페이스'"]),
    ("Reload to view your spaces.", "다시 불러와 공간을 확인하세요.", "再読み込みしてワークスペースを表示してください。",
     ["ja says 'ワークスペース'"]),
    # A forbidden word is refused whatever the English says, except as the word of a term
    # the row names: "뷰어" stands for a viewer but not for the connected ones.
    ("Continue with your account.", "계정으로 계속", "アカウントで続行（サインイン）", ["ja says 'サインイン'"]),
    ("Saved details could not be read.", "저장된 인증 정보를 읽을 수 없습니다.", "保存された情報を読み取れません。",
     ["ko says '인증 정보'"]),
    ("Choose where to connect.", "연결할 곳을 선택하세요.", "接続するワークスペースを選択してください。",
     ["ja says 'ワークスペース'"]),
    ("Disconnect current viewers", "현재 뷰어 연결 해제", "現在のビューアーを切断", ["ko lacks '접속자'", "ko says '뷰어'"]),
    ("Disconnect current viewers", "현재 접속자 연결 해제", "現在のビューアーを切断", []),
    # Another sense of the word, and a placeholder's name, are not the term; a row about
    # that sense may render it as the desktop does.
    ("Enter a name without extra spaces.", "불필요한 공백이 없는 이름을 입력하세요.", "余分な空白のない名前を入力してください。", []),
    ("Registering with {workspace}.", "{workspace}에 등록하는 중입니다.", "{workspace} に登録しています。", []),
    ("Open at Login", "로그온 시 열기", "ログイン時に開く", []),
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
        code, lines, err = self.run_check(GLOSSARY + "\\bhost\\b\t-\t호스트\t-\tホスト\t-\n")
        self.assertEqual((code, lines), (1, []))
        self.assertIn("glossary.tsv:6: expected term, other senses, forbidden English", err)


if __name__ == "__main__":
    unittest.main()
