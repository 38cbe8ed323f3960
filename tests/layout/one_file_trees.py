"""Runs a layout checker over trees of one file each, for its rules' tables."""
import contextlib
import io
import os
import tempfile


def run_checker(checker, root):
    """The checker's exit status and what it printed, on the tree at `root`."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = checker.main([checker.__name__ + ".py", root])
    return status, out.getvalue()


def check_cases(test, checker, cases, marker=":"):
    """Each (name, path, text, reported) case: the checker reports the file
    (its path followed by `marker` in the output, exit status 1) exactly when
    `reported` is true."""
    for name, path, text, reported in cases:
        with test.subTest(name), tempfile.TemporaryDirectory() as root:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full))
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
            status, out = run_checker(checker, root)
            test.assertEqual(status, 1 if reported else 0, out)
            test.assertEqual(path + marker in out, reported, out)
