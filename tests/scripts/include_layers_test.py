#!/usr/bin/env python3
"""scripts/include-layers.py over small trees of its own: which include lines it calls
upward, which folder pairs it calls cycles, and which lines reach another platform
part's private headers.

    python3 tests/scripts/include_layers_test.py [path of include-layers.py]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "include-layers.py")


def run(files, *args):
    """The script's output over a tree of `files` (path -> text), copied in as scripts/."""
    root = tempfile.mkdtemp(prefix="include-layers-")
    try:
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(SCRIPT, os.path.join(root, "scripts", "include-layers.py"))
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as out:
                out.write(text)
        done = subprocess.run([sys.executable, os.path.join(root, "scripts", "include-layers.py"), *args],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout, done.stderr
    finally:
        shutil.rmtree(root)


def inc(*targets):
    return "".join(f'#include "{target}"\n' for target in targets)


class UpwardLines(unittest.TestCase):
    # (what the case shows, files, lines that must be printed, lines that must not)
    CASES = [
        ("a lower folder including a higher one is up, with its file and line",
         {"data/MValue.cpp": "// text\n" + inc("app/MApp.h"), "app/MApp.h": ""},
         ['up  data -> app  data/MValue.cpp:2  #include "app/MApp.h"'], []),
        ("a higher folder including a lower one is not",
         {"app/MApp.cpp": inc("data/MValue.h"), "data/MValue.h": ""},
         [], ["up  app -> data"]),
        ("the repository's areas are one folder, reached from below as repo/",
         {"data/MValue.cpp": inc("repo/model/Node.h"), "repo/model/Node.h": "",
          "repo/remote/Bridge.cpp": inc("repo/factory/Factory.h", "repo/KovRepoFactory.h"),
          "repo/factory/Factory.h": "", "repo/KovRepoFactory.h": ""},
         ["up  data -> repo  data/MValue.cpp:1"], ["repo/remote/Bridge.cpp"]),
        ("config/readers/ and app/runtime/ lie above the folders they sit in",
         {"config/readers/MReader.cpp": inc("app/MApp.h", "transport/MSession.h"),
          "app/MApp.h": "", "transport/MSession.h": "",
          "app/MTimer.cpp": inc("config/readers/MReaderWire.h", "app/runtime/MBody.h"),
          "config/readers/MReaderWire.h": "", "app/runtime/MBody.h": ""},
         ["up  app -> config/readers  app/MTimer.cpp:1", "up  app -> app/runtime  app/MTimer.cpp:2"],
         ["config/readers/MReader.cpp"]),
        ("an include beside the file is resolved from the file's folder",
         {"data/MValue.cpp": inc("../app/MApp.h"), "app/MApp.h": ""},
         ["up  data -> app  data/MValue.cpp:1"], []),
        ("system headers, platform headers and tests are not weighed",
         {"data/MValue.cpp": "#include <vector>\n" + inc("kovqv.h"),
          "platform/kovqv/include/kovqv.h": "",
          "tests/data/MValueTest.cpp": inc("app/MApp.h"), "app/MApp.h": "",
          "platform/repoqvd/repoqvd.cpp": inc("repo/KovRepoFactory.h"), "repo/KovRepoFactory.h": ""},
         ["0 include lines run up the order"], ["up "]),
    ]

    def test_cases(self):
        for what, files, present, absent in self.CASES:
            with self.subTest(what):
                status, out, err = run(files)
                self.assertEqual(status, 0, err)
                for line in present:
                    self.assertIn(line, out)
                for line in absent:
                    # A kind of line ("up  app -> data") or a file any line names.
                    self.assertFalse([printed for printed in out.splitlines() if printed.startswith(line)
                                      or ("  " + line) in printed], out)


class Cycles(unittest.TestCase):
    def test_a_pair_that_includes_each_other_is_one_cycle_with_its_counts(self):
        status, out, _ = run({
            "data/A.cpp": inc("message/MTree.h"), "data/B.cpp": inc("message/MTree.h", "message/MNode.h"),
            "message/MTree.h": "", "message/MNode.h": "",
            "message/MTree.cpp": inc("data/MData.h"), "data/MData.h": "",
            "app/MApp.cpp": inc("data/MData.h"),
        })
        self.assertEqual(status, 0)
        self.assertIn("cycle  data <-> message  (3 lines one way, 1 the other)", out)
        self.assertNotIn("cycle  app", out)
        self.assertIn("3 include lines run up the order; 1 two-folder cycles", out)

    def test_quiet_prints_the_summary_alone_and_counts_the_folder_with_most_files(self):
        files = {f"data/F{i}.h": "" for i in range(3)}
        files["app/MApp.cpp"] = inc("data/F0.h")
        files["data/F0.cpp"] = inc("app/MApp.h")
        files["app/MApp.h"] = ""
        status, out, _ = run(files, "--quiet")
        self.assertEqual(status, 0)
        self.assertEqual(out.strip().splitlines(), [
            "1 include lines run up the order; 1 two-folder cycles; most files directly in one folder: "
            "4 (data/); 0 include lines reach another platform part's src/"])


class PlatformParts(unittest.TestCase):
    SERVER = "platform/repohttpd/src/Service.cpp"

    # (what the case shows, where the included header lies, whether it is reported)
    CASES = [
        ("another part's src/", "platform/kovsecd/src/SecurityData.h", True),
        ("another part's include/", "platform/kovsecd/include/SecurityData.h", False),
        ("the bus library's internal/", "platform/kovqv/internal/SecurityData.h", False),
        ("platform/common/", "platform/common/SecurityData.h", False),
        ("the part's own src/", "platform/repohttpd/src/SecurityData.h", False),
    ]

    def test_cases(self):
        for what, header, reported in self.CASES:
            with self.subTest(what):
                status, out, _ = run({self.SERVER: "\n" + inc("SecurityData.h"), header: ""})
                self.assertEqual(status, 0)
                line = f'src  repohttpd -> kovsecd/src  {self.SERVER}:2  #include "SecurityData.h"'
                if reported:
                    self.assertIn(line, out)
                    self.assertIn("1 include lines reach another platform part's src/", out)
                else:
                    self.assertNotIn("src  repohttpd", out)

    def test_a_sub_library_of_a_part_reaches_its_own_src_but_the_kit_may_not(self):
        status, out, _ = run({
            "platform/kovqv/sd/kovqvsd.cpp": inc("kovqvSecure.h"),
            "platform/kovqv/src/kovqvSecure.h": "",
            "transport/MQvSession.cpp": inc("kovqvSecure.h"),
        })
        self.assertEqual(status, 0)
        self.assertNotIn("platform/kovqv/sd", out)
        self.assertIn('src  transport -> kovqv/src  transport/MQvSession.cpp:1  #include "kovqvSecure.h"', out)


class Arguments(unittest.TestCase):
    def test_help_and_unknown_arguments(self):
        status, out, _ = run({}, "--help")
        self.assertEqual(status, 0)
        self.assertIn("--all-cycles", out)
        status, _, err = run({}, "--quite")
        self.assertEqual(status, 2)
        self.assertIn("--quite", err)


if __name__ == "__main__":
    unittest.main()
