#!/usr/bin/env python3
"""scripts/check-includes over small trees: each case is a tree of a few
packages and the faults it must report (none for a clean tree)."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("HUSHGATE_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE_DIR, "scripts", "check-includes")

# Three packages in a line down the layers, each linking the next.
BASE = {
    "platform/text/CMakeLists.txt": "hg_package(SOURCES text.cc)\n",
    "platform/text/text.h": "#pragma once\n",
    "platform/text/text.cc": '#include "platform/text/text.h"\n',
    "platform/log/CMakeLists.txt": "hg_package(SOURCES log.cc DEPS platform_text fmt::fmt)\n",
    "platform/log/log.h": '#pragma once\n#include "platform/text/text.h"\n',
    "platform/log/log.cc": '#include "platform/log/log.h"\n#include <fmt/format.h>\n',
    "pkg/run/CMakeLists.txt": (
        "# hg_package(DEPS platform_text) in a comment does not count\n"
        "hg_package(SOURCES run.cc DEPS platform_log\n"
        "           TESTS run_test.cc TEST_DEPS platform_text)\n"),
    "pkg/run/run.h": '#pragma once\n#include "platform/log/log.h"\n',
    "pkg/run/run.cc": '#include "pkg/run/run.h"\n#include "settings.h"\n',
    "pkg/run/run_test.cc": '#include "pkg/run/run.h"\n#include "test/support/fake.h"\n',
    "test/support/CMakeLists.txt": "hg_package(SOURCES fake.cc DEPS pkg_run)\n",
    "test/support/fake.h": '#pragma once\n#include "pkg/run/run.h"\n',
    "test/support/fake.cc": '#include "test/support/fake.h"\n',
}

CASES = [
    ("clean tree", {}, []),
    ("a header of a package linked through a public link", {
        "pkg/run/run.cc": '#include "platform/text/text.h"\n',
    }, []),
    ("an include that points up a layer", {
        "platform/log/log.cc": '#include "pkg/run/run.h"\n',
    }, ['platform/log/log.cc:1: "pkg/run/run.h" is in the tool, above platform']),
    ("a package's header that includes a package it does not link", {
        "platform/text/text.h": '#pragma once\n#include "platform/log/log.h"\n',
    }, ['platform/text/text.h:2: "platform/log/log.h" is in platform/log, '
        "which platform_text does not link"]),
    ("a private link does not carry to dependants", {
        "platform/log/CMakeLists.txt": (
            "hg_package(SOURCES log.cc)\n"
            "target_link_libraries(platform_log PRIVATE platform_text)\n"),
        "pkg/run/run.cc": '#include "platform/text/text.h"\n',
    }, ['pkg/run/run.cc:1: "platform/text/text.h" is in platform/text, '
        "which pkg_run does not link"]),
    ("production code that includes the test fakes", {
        "pkg/run/run.cc": '#include "test/support/fake.h"\n',
    }, ['pkg/run/run.cc:1: "test/support/fake.h" is in test code, above the tool']),
    ("a fake beside the code, included by tests alone, may use the test's links", {
        "pkg/run/fake_run.h": '#pragma once\n#include "platform/text/text.h"\n',
        "pkg/run/run_test.cc": '#include "pkg/run/fake_run.h"\n',
        "pkg/run/CMakeLists.txt": (
            "hg_package(SOURCES run.cc TESTS run_test.cc TEST_DEPS platform_text)\n"),
        "pkg/run/run.h": "#pragma once\n",
    }, []),
    ("a link that points up a layer, and a cycle", {
        "platform/text/CMakeLists.txt": "hg_package(SOURCES text.cc DEPS pkg_run)\n",
    }, ["pkg_run: links itself through platform_log -> platform_text -> pkg_run",
        "platform/text/CMakeLists.txt: platform_text links pkg_run, which is in the tool, "
        "above platform"]),
]


class CheckIncludesTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["git", "init", "-q", root], check=True)
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            return subprocess.run([sys.executable, CHECK, root],
                                  capture_output=True, text=True)

    def test_cases(self):
        for name, changes, faults in CASES:
            with self.subTest(name):
                result = self.run_check({**BASE, **changes})
                self.assertEqual(result.stdout.splitlines(),
                                 faults or ["includes: clean"], result.stderr)
                self.assertEqual(result.returncode, 1 if faults else 0)


if __name__ == "__main__":
    unittest.main()
