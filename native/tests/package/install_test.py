"""cmake --install puts a working Lumiplot under any prefix, with potrace beside the real
executables and nothing installed as bin/potrace. Usage: install_test.py CMAKE BUILD_DIR IMAGE"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE = BUILD = IMAGE = None
SYSTEM_POTRACE = pathlib.Path(shutil.which("potrace")).parent.resolve() / "potrace"


def install(prefix, destdir=None):
    environment = dict(os.environ)
    environment.pop("DESTDIR", None)
    if destdir:
        environment["DESTDIR"] = str(destdir)
    subprocess.run([CMAKE, "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   capture_output=True, env=environment)
    manifest = (BUILD / "install_manifest.txt").read_text().splitlines()
    return pathlib.Path(f"{destdir or ''}{prefix}"), [f"{destdir or ''}{path}" for path in manifest]


def installed_files(root):
    return sorted(str(path) for path in root.rglob("*") if path.is_symlink() or path.is_file())


def trace(executable):
    return subprocess.run([str(executable), str(IMAGE)], capture_output=True, text=True)


class InstallUnderAnyPrefix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each install rewrites the build's list of installed files, which a person may still
        # need to uninstall what they installed from this build: put it back afterwards.
        cls.manifest = BUILD / "install_manifest.txt"
        cls.saved_manifest = cls.manifest.read_bytes() if cls.manifest.exists() else None
        cls.scratch = tempfile.TemporaryDirectory()
        cls.expected_svg = trace(BUILD / "bin" / "lumiplot-trace").stdout
        assert cls.expected_svg.startswith("<svg"), cls.expected_svg

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()
        if cls.saved_manifest is None:
            cls.manifest.unlink(missing_ok=True)
        else:
            cls.manifest.write_bytes(cls.saved_manifest)

    def check_layout(self, root, manifest):
        self.assertEqual(installed_files(root), sorted(manifest), "the manifest lists every file")
        self.assertEqual(sorted(path.name for path in (root / "bin").iterdir()),
                         ["lumiplot", "lumiplot-trace"])
        for name in ("lumiplot", "lumiplot-trace"):
            link = root / "bin" / name
            self.assertEqual(os.readlink(link), f"../libexec/lumiplot/{name}")
            self.assertTrue(link.resolve().is_file())
        return root / "libexec" / "lumiplot" / "potrace"

    def test_runs_where_installed(self):
        scratch = pathlib.Path(self.scratch.name)
        cases = [
            ("a folder of one's own", scratch / "stage", None),
            ("/usr/local, staged", pathlib.Path("/usr/local"), scratch / "destdir"),
        ]
        for name, prefix, destdir in cases:
            with self.subTest(name):
                root, manifest = install(prefix, destdir)
                potrace = self.check_layout(root, manifest)
                self.assertEqual(os.readlink(potrace), str(SYSTEM_POTRACE))
                result = trace(root / "bin" / "lumiplot-trace")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, self.expected_svg)

    def test_under_usr_potrace_is_the_system_program_by_a_relative_link(self):
        root, manifest = install(pathlib.Path("/usr"), pathlib.Path(self.scratch.name) / "usr")
        potrace = self.check_layout(root, manifest)
        target = os.readlink(potrace)
        self.assertFalse(os.path.isabs(target), "links within /usr are relative in Debian")
        self.assertEqual(os.path.normpath(os.path.join("/usr/libexec/lumiplot", target)),
                         str(SYSTEM_POTRACE))


if __name__ == "__main__":
    CMAKE, BUILD, IMAGE = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
