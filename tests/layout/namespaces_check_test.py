#!/usr/bin/env python3
"""The namespace checker's rules, each on a one-file tree of its own."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import namespaces_check  # noqa: E402
import one_file_trees  # noqa: E402

# (name, path under src/, text, whether the checker must report the file)
CASES = [
    ("own namespace", "src/audio/meter.h", "namespace brindor::audio {\nint level();\n}\n", False),
    ("nested below the folder's", "src/audio/meter.cpp", "namespace brindor::audio::meter {\nint level() { return 1; }\n}\n", False),
    ("nested blocks spell the folder", "src/audio/meter.cpp",
     "namespace brindor {\nnamespace audio {\nint level() { return 1; }\n}\n}\n", False),
    ("subfolder's namespace", "src/platform/sim/pad.h", "namespace brindor::platform::sim {\nclass Pad {};\n}\n", False),
    ("parent's namespace in a subfolder", "src/platform/sim/pad.h", "namespace brindor::platform {\nclass Pad {};\n}\n", True),
    ("another module's namespace", "src/dictation/paste.h", "namespace brindor::paste {\nvoid paste();\n}\n", True),
    ("a name that only starts like the folder", "src/audio/meter.h", "namespace brindor::audio_extra {\nint x;\n}\n", True),
    ("code in the root namespace", "src/audio/meter.h", "namespace brindor {\nint level();\n}\n", True),
    ("a namespace outside the root", "src/audio/meter.h", "namespace meter {\nint level();\n}\n", True),
    ("anonymous at file scope", "src/audio/meter.cpp", "namespace {\nint helper() { return 2; }\n}\n", False),
    ("anonymous inside the own namespace", "src/audio/meter.cpp",
     "namespace brindor::audio {\nnamespace {\nint helper() { return 2; }\n}\n}\n", False),
    ("anonymous inside another module's", "src/audio/meter.cpp",
     "namespace brindor::hud {\nnamespace {\nint helper() { return 2; }\n}\n}\n", True),
    ("a detail namespace", "src/audio/meter.h", "namespace brindor::detail {\nint helper();\n}\n", False),
    ("forward declarations of another module's types", "src/audio/meter.h",
     "namespace brindor::hud {\nclass Window;\nstruct Model;\nenum class Mode : int;\n}\n"
     "namespace brindor::audio {\nint level(brindor::hud::Window&);\n}\n", False),
    ("a definition among forward declarations", "src/audio/meter.h",
     "namespace brindor::hud {\nclass Window;\ninline int mode = 0;\n}\n", True),
    ("aliases and using-directives", "src/audio/meter.cpp",
     "namespace fs = std::filesystem;\nusing namespace std::chrono_literals;\n"
     "namespace brindor::audio {\nnamespace h = brindor::hud;\nint level() { return 1; }\n}\n", False),
    ("a library's namespace for a specialisation", "src/audio/meter.h",
     "namespace brindor::audio {\nstruct Level {};\n}\ntemplate <>\nstruct std::hash<int>;\n"
     "namespace fmt {\ntemplate <> struct formatter<brindor::audio::Level> {};\n}\n", False),
    ("namespace words in comments and strings", "src/audio/meter.cpp",
     "// namespace brindor::paste { int x; }\nnamespace brindor::audio {\n"
     "const char* k = \"namespace brindor::paste { int y; }\";\n/* namespace other { int z; } */\n}\n", False),
    ("braces inside the own namespace's functions", "src/audio/meter.cpp",
     "namespace brindor::audio {\nint f() { if (true) { return 1; } return 0; }\nstruct S { int g() { return 2; } };\n}\n"
     "namespace brindor::hud {\nclass Window;\n}\n", False),
    ("the program's entry beside the subsystems", "src/main.cpp", "int main() { return 0; }\n", False),
]


class NamespaceRules(unittest.TestCase):
    def test_cases(self):
        one_file_trees.check_cases(self, namespaces_check, CASES)

    def test_report_lists_every_wrong_file_with_what_it_found(self):
        with tempfile.TemporaryDirectory() as root:
            files = {
                "src/dictation/paste.h": "namespace brindor::paste {\nvoid paste();\n}\n",
                "src/dictation/take.h": "namespace brindor::dictation {\nvoid take();\n}\n",
                "src/core/paths.h": "namespace brindor::paths {\nint init();\n}\n",
            }
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            status, out = one_file_trees.run_checker(namespaces_check, root)
            self.assertEqual(status, 1)
            self.assertIn("src/dictation/paste.h: expected brindor::dictation, found brindor::paste", out)
            self.assertIn("src/core/paths.h: expected brindor::core, found brindor::paths", out)
            self.assertNotIn("take.h", out)
            self.assertIn("3 files checked, 2 whose namespace does not follow the folder", out)


if __name__ == "__main__":
    unittest.main()
