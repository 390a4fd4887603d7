#!/usr/bin/env python3
"""Tests of scripts/check-layers on small trees of its own."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")


def run_check(files):
    """Writes the files (path -> text) into a fresh tree; returns (exit code, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def check_cases(self, headers, cases):
        """Each case (file, its text, whether the check passes) in a tree with the headers."""
        for path, text, passes in cases:
            with self.subTest(path=path, text=text):
                code, output = run_check({**headers, path: text})
                self.assertEqual(code, 0 if passes else 1, output)
                if not passes:
                    self.assertIn(path, output)

    def test_includes_against_the_layers(self):
        headers = {"platform/qt/device.h": "", "foundation/gstr.h": "", "net/gsocket.h": "",
                   "app/controls/cbutton.h": "", "app/cmainframe.h": "",
                   "tools/peer/gpeerclient.h": ""}
        cases = [
            # (file, its text, whether the check passes)
            ("net/gserver.cpp", '#include "foundation/gstr.h"\n', True),
            ("net/gserver.cpp", '#include "gsocket.h"\n', True),  # beside the file
            ("foundation/gstr.cpp", '#include <vector>\n#include "net/gsocket.h"\n', False),
            ("net/gserver.cpp", '#include "../app/cmainframe.h"\n', False),
            ("app/core/gstartup.cpp", '#include "app/controls/cbutton.h"\n', False),
            ("app/controls/cbutton.cpp", '#include "net/gsocket.h"\n', True),
            # A core test may draw through the Qt side of the platform; the core may not.
            ("screens/gdc_test.cpp", '#include "platform/qt/device.h"\n', True),
            ("screens/gdc.cpp", '#include "platform/qt/device.h"\n', False),
            # Tests drive the stand-ins for the outside world; program code never does.
            ("devices/gport_test.cpp", '#include "tools/peer/gpeerclient.h"\n', True),
            ("devices/gport.cpp", '#include "tools/peer/gpeerclient.h"\n', False),
            ("net/gremotestation.cpp", '#include "tools/peer/gpeerclient.h"\n', False),
            ("net/nettestsupport.h", '#include "tools/peer/gpeerclient.h"\n', True),
            # Test support of a higher layer stays out of a lower layer's tests.
            ("net/gserver_test.cpp", '#include "app/cmainframe.h"\n', False),
            ("newfolder/gthing.cpp", '#include "foundation/gstr.h"\n', False),
        ]
        self.check_cases(headers, cases)

    def test_the_core_folders_in_their_order(self):
        headers = {f"{folder}/gthing.h": "" for folder in
                   ("station", "registers", "devices", "security", "scl", "screens", "programs",
                    "net", "uplink", "app/core")}
        cases = [
            # (file, the folder it includes from, whether the check passes)
            ("registers/greg.cpp", "station", True),
            ("devices/gport.cpp", "registers", True),
            ("scl/gword.cpp", "devices", True),
            ("scl/gword.cpp", "security", True),
            ("screens/gind.cpp", "security", True),
            ("programs/gprog.cpp", "screens", True),
            ("net/gserver.cpp", "programs", True),
            ("uplink/gport.cpp", "programs", True),
            ("app/core/gstartup.cpp", "uplink", True),
            ("station/gload.cpp", "net", False),
            ("station/gload.cpp", "registers", False),
            ("registers/greg.cpp", "devices", False),
            ("devices/gport.cpp", "scl", False),
            ("security/guser.cpp", "station", False),
            ("screens/gind.cpp", "programs", False),
            ("programs/gprog.cpp", "net", False),
            ("uplink/gport.cpp", "app/core", False),
            # Two folders side by side: program code keeps apart, a test may use the other.
            ("net/gserver.cpp", "uplink", False),
            ("net/gserver_test.cpp", "uplink", True),
            # A lower folder's test never reaches up.
            ("registers/greg_test.cpp", "net", False),
        ]
        self.check_cases(headers, [(path, f'#include "{folder}/gthing.h"\n', passes)
                                   for path, folder, passes in cases])

    def test_names_every_offending_line(self):
        code, output = run_check({
            "net/gsocket.h": "",
            "app/gshell.h": "",
            "net/gnet.cpp": '#include "net/gsocket.h"\n\n#include "app/gshell.h"\n',
            "registers/greg.cpp": '#  include "app/gshell.h"  // for the hooks\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(sorted(line.split(" ")[0] for line in output.splitlines()),
                         ["net/gnet.cpp:3:", "registers/greg.cpp:1:"])


if __name__ == "__main__":
    unittest.main()
