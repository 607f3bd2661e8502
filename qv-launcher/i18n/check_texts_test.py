#!/usr/bin/env python3
"""The window-text check on a small source tree: what it flags, skips and reports stale."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check_texts.py"

SOURCE_TSV = ("1\t1\tCould not save {name}: {error}\tCould not save {name}: {error}\n"
              "2\t1\t저장\tSave\n"
              "3\t1\thotkey duplicates {label}\thotkey duplicates {label}\n"
              "4\t1\tHost: {name}\tHost: {name}\n")

# One statement a line: the text the check reads in it, or None where it rightly passes.
LAUNCHER_LINES = [
    # A value glued before, after or between literals: the whole composed text is read.
    ('label(v.notice + " could not be shown right now.", style);', "{} could not be shown right now."),
    ('status = "Could not save " + name;', "Could not save {}"),
    ('out << "Could not open " << path;', "Could not open {}"),
    ('status += " and was not saved";', "{} and was not saved"),
    # One word beside a value, on either side, with or without punctuation: a label.
    ('label("Name: " + value, style);', "Name: {}"),
    ('status = "Hosts: " + std::to_string(n);', "Hosts: {}"),
    ('status = value + " online";', "{} online"),
    ('status = value + ": offline";', "{}: offline"),
    ('status = "Offline — " + value;', "Offline — {}"),
    ('label("Waiting: {}", style);', "Waiting: {}"),
    # A sentence split into literals is read whole.
    ('label(std::string("Could") + " not show the list.", style);', "Could not show the list."),
    # Wherever a sentence starts: lower case, a digit, punctuation, a line break.
    ('label("the list could not be shown.", style);', "the list could not be shown."),
    ('label("3 computers could not be reached.", style);', "3 computers could not be reached."),
    ('label("... and two more are waiting", style);', "... and two more are waiting"),
    ('out += "\\nThe saved host value is " + value + ". Save the shown value to reconcile the files.";',
     "{}\nThe saved host value is {}. Save the shown value to reconcile the files."),
    # Words joined by punctuation beside a space, or by an apostrophe.
    ('label("Status: offline", style);', "Status: offline"),
    ('label("Paused — offline", style);', "Paused — offline"),
    ('label("Error (timeout)", style);', "Error (timeout)"),
    ('label("Hello, world", style);', "Hello, world"),
    ('label("can\'t connect", style);', "can't connect"),
    # One-word labels, in capitals or hyphenated too, and texts in another script.
    ('label("Offline", style);', "Offline"),
    ('label("OFFLINE", style);', "OFFLINE"),
    ('label("Try-again", style);', "Try-again"),
    ('label(member ? "Member" : role, style);', "Member"),
    ('label("회의실", style);', "회의실"),
    # A statement that also writes to standard error is read like any other.
    ('notify("The host stopped.", [&] { qv::stderr_line("host: " + why); });', "The host stopped."),
    ('show(v.notice.empty() ? "The host stopped." : v.notice, stderr);', "The host stopped."),
    # A capitalised sentence handed to an error's context is read too.
    ('return std::unexpected(err.context("Could not read the settings"));', "Could not read the settings"),
    # Catalogue texts, and texts glued in the shape of a row's template.
    ('status = fill_placeholders("Could not save {name}: {error}", {{"name", name}});', None),
    ('status = "Could not save " + name + ": " + why;', None),
    ('status = "Host: " + name;', None),
    ('label("Save", style);', None),
    # Written only to standard error, asserted, or a lower-case context phrase of an error.
    ('qv::stderr_line("Refresh failed for the directory: " + name);', None),
    ('std::cerr << "The launcher stopped: " << why << "\\n";', None),
    ('std::fprintf(stderr, "The launcher stopped: %s\\n", why);', None),
    ('assert(ok && "fonts are rebuilt between frames only");', None),
    ('return qv::fail_errno(errno, "create directory " + path);', None),
    ('return std::unexpected(err.context("read " + path));', None),
    ('qv::stderr_line("fonts: " + why);', None),
    # Not words: paths, keys, format directives, a brace.
    ('std::printf("first-frame-ms %lld\\n", ms); fmt = "%s: %s";', None),
    ('path = dir + "/host.conf"; key = "audio-output-device"; c = \'{\';', None),
    ('line = "host_name: " + name; fmt = "%s " + unit; url = origin + "/en/download";', None),
    ('// status = "A commented sentence stays out";', None),
    ('const Texts kEnglish{"Your computer. Within reach.", "Open { brace inside a literal"};', None),
    ('const char* kAfter = "Written after the allowed table";', "Written after the allowed table"),
]

# A library file whose sentences the window draws, and one it never draws.
LIBRARY_LINES = [
    ('return qv::fail("window size must be WIDTHxHEIGHT");', "window size must be WIDTHxHEIGHT"),
    ('return qv::fail("hotkey duplicates " + other);', None),
    ('Json parse_json() { return qv::fail("unexpected end of input"); }', None),
]
# A library file no list names that writes a sentence of the catalogue: read whole.
FOUND_LIBRARY = [
    ('return qv::fail("hotkey duplicates " + other);', None),
    ('return qv::fail("Settings could not be saved.");', "Settings could not be saved."),
    ('return qv::fail("settings file is too large");', "settings file is too large"),
]
# Library files that are not read: one that writes no catalogue sentence (a single word
# of the catalogue is as often a protocol's key), a test, and one whose texts the
# allow-list passes over whole.
UNREAD_LIBRARIES = {
    "qv-stream/store/src/socket.cpp": 'j["Save"] = 1; return qv::fail("the socket could not be bound");\n',
    "qv-stream/store/tests/settings_test.cpp": 'EXPECT_EQ(why, "hotkey duplicates Ctrl+Q"); f("A test sentence");\n',
    "qv-signal/src/enroll.cpp": 'fail("hotkey duplicates " + key); fail("Enrollment was denied");\n',
}

ALLOWED = ("@qv-launcher/src/app.cpp#kEnglish\tcarries its own translations\n"
           "@qv-signal/src/enroll.cpp\tits errors are sorted into classes\n"
           "@qv-stream/store/src/schema.cpp#parse_json\tparse failures go to standard error\n"
           "Nobody writes this any more\tgone\n")
LIBRARIES = "qv-stream/store/src/schema.cpp\tthe settings rows show its refusals\n"


class CheckTexts(unittest.TestCase):
    def run_check(self, libraries=LIBRARIES):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            data, src, lib = root / "i18n", root / "qv-launcher/src", root / "qv-stream/store/src"
            for d in (data, src, lib):
                d.mkdir(parents=True)
            for name, code in UNREAD_LIBRARIES.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(code, encoding="utf-8")
            (data / "source.tsv").write_text(SOURCE_TSV, encoding="utf-8")
            (data / "allowed_english.tsv").write_text(ALLOWED, encoding="utf-8")
            (data / "library_sources.tsv").write_text(libraries, encoding="utf-8")
            (src / "app.cpp").write_text("".join(f"{code}\n" for code, _ in LAUNCHER_LINES), encoding="utf-8")
            (lib / "schema.cpp").write_text("".join(f"{code}\n" for code, _ in LIBRARY_LINES), encoding="utf-8")
            (lib / "settings.cpp").write_text("".join(f"{code}\n" for code, _ in FOUND_LIBRARY), encoding="utf-8")
            done = subprocess.run([sys.executable, str(CHECK), str(data), str(root)], capture_output=True,
                                  text=True, check=False)
            return done.returncode, done.stdout.splitlines(), done.stderr

    @staticmethod
    def offenders(path, lines):
        return [f"not in the catalogue: {path}:{n}: {text!r}" for n, (_, text) in enumerate(lines, 1) if text]

    def test_flags_each_window_text_outside_the_catalogue_and_each_stale_entry(self):
        code, lines, _ = self.run_check()
        self.assertEqual(code, 1)
        self.assertEqual(lines, self.offenders("qv-launcher/src/app.cpp", LAUNCHER_LINES) +
                         self.offenders("qv-stream/store/src/schema.cpp", LIBRARY_LINES) +
                         self.offenders("qv-stream/store/src/settings.cpp", FOUND_LIBRARY) +
                         ["allowed_english.tsv: no source writes 'Nobody writes this any more' any more"])

    def test_a_library_file_that_is_listed_but_missing_stops_the_check(self):
        code, lines, err = self.run_check(LIBRARIES + "qv-stream/store/src/gone.cpp\tmoved\n")
        self.assertEqual((code, lines), (1, []))
        self.assertIn("no file qv-stream/store/src/gone.cpp", err)


if __name__ == "__main__":
    unittest.main()
