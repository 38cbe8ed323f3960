#!/usr/bin/env python3
"""The managed-state checker's rules, each on a one-file tree of its own."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import managed_state_check  # noqa: E402
import one_file_trees  # noqa: E402

# (name, path under the tree, text, whether the checker must report the file)
CASES = [
    ("a subsystem looks up the runtime", "src/updater/pinger.cpp",
     "bool spawn(const App& app) { auto r = app.try_state<util::Runtime>(); return r != nullptr; }\n", True),
    ("state<> of another module's type", "src/hud/x.cpp", "void f(App& a) { a.state<AppContext>()->go(); }\n", True),
    ("its own record, kept and found", "src/crash/prompt.cpp",
     "class Attached {};\nvoid f(App& a) { if (!a.try_state<Attached>()) a.manage(std::make_shared<Attached>()); }\n",
     False),
    ("manage( of a value it does not declare", "src/crash/prompt.cpp",
     "void f(App& a, std::shared_ptr<Runtime> r) { a.manage(r); }\n", True),
    ("the wiring may look anything up", "src/app/startup/launch.cpp",
     "void f(App& a) { a.try_state<util::Runtime>(); }\n", False),
    ("the shell holds the state", "src/shell/app.h", "template <class T> auto g() { return managed().state<T>(); }\n",
     False),
    ("words in comments and strings", "src/inference/supervisor.h",
     "// app.manage(sup); app.try_state<Supervisor>()\nconst char* k = \"state<AppContext>\";\n", False),
]


class ManagedStateRules(unittest.TestCase):
    def test_cases(self):
        one_file_trees.check_cases(self, managed_state_check, CASES, marker=":1:")


if __name__ == "__main__":
    unittest.main()
