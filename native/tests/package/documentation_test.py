"""The installed documentation tells the truth about lumiplot-trace, and the desktop files pass
their validators. Usage: documentation_test.py LUMIPLOT_TRACE PACKAGE_SOURCE_DIR"""

import configparser
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

LUMIPLOT_TRACE = ""
SOURCE = pathlib.Path()
APP_ID = "com.lumiplot.Lumiplot"
# "-o, --output DIR" or a long option alone, "--size traced|image"; the value's name in capitals
# or its choices between bars.
OPTION_LINE = re.compile(
    r"^\s+(?:-(\w), )?--([\w-]+)(?: ([A-Z]+|[\w.]+(?:\|[\w.]+)+))?(?:\s{2,}|$)")
TRACING_OPTIONS = {"threshold", "local-threshold", "invert", "turdsize", "alphamax",
                   "opttolerance", "scale", "size", "colors", "pixels"}


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def help_text():
    return run([LUMIPLOT_TRACE, "--help"]).stdout


def rendered_man_page(name):
    environment = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    environment.pop("MAN_KEEP_FORMATTING", None)
    return run(["man", "-l", str(SOURCE / name)], env=environment).stdout


def section(text, title):
    """The lines of a rendered manual page section, up to the next section title."""
    lines = text.splitlines()
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if re.match(r"^[A-Z]", lines[i])), len(lines))
    return lines[start:end]


def options_in(lines):
    return {match.groups() for line in lines if (match := OPTION_LINE.match(line))}


def help_formats():
    flat = " ".join(help_text().split())
    return re.search(r"Formats: (.*?), chosen by", flat).group(1).split()


def man_page_formats():
    """The tags of the FORMATS section of the page's source."""
    source = (SOURCE / "lumiplot-trace.1").read_text().splitlines()
    start = source.index(".SH FORMATS")
    end = next(i for i in range(start + 1, len(source)) if source[i].startswith(".SH "))
    tags = [source[i + 1] for i in range(start, end) if source[i] == ".TP"]
    return [word for tag in tags for word in tag.removeprefix(".B ").split()]


def complete(line, directory):
    """What bash completes for LINE, typed in DIRECTORY, with the installed completion."""
    script = r"""
        source /usr/share/bash-completion/bash_completion
        source "$1"
        COMP_LINE=$2; COMP_POINT=${#COMP_LINE}
        read -ra COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _lumiplot_trace lumiplot-trace "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf '%s\n' "${COMPREPLY[@]}"
    """
    output = run(["bash", "-c", script, "bash", str(SOURCE / "lumiplot-trace.bash-completion"),
                  line], cwd=directory).stdout
    return sorted(filter(None, output.splitlines()))


class HelpManPageAndCompletionAgree(unittest.TestCase):
    def test_the_same_options(self):
        from_help = options_in(help_text().splitlines())
        self.assertEqual({option[1] for option in from_help},
                         {"output", "jobs", "memory-limit", "help", "version"} | TRACING_OPTIONS)
        from_man_page = options_in(section(rendered_man_page("lumiplot-trace.1"), "OPTIONS"))
        self.assertEqual(from_man_page, from_help)
        with tempfile.TemporaryDirectory() as directory:
            self.assertEqual(complete("lumiplot-trace --", directory),
                             sorted(f"--{option[1]}" for option in from_help))

    def test_the_same_formats(self):
        formats = help_formats()
        self.assertIn("png", formats)
        self.assertEqual(man_page_formats(), formats)
        with tempfile.TemporaryDirectory() as directory:
            images = [f"image-{number}.{extension}" for number, extension in enumerate(formats)]
            images.append("SHOUTED.PNG")
            for name in images + ["notes.txt", "no-extension"]:
                pathlib.Path(directory, name).touch()
            pathlib.Path(directory, "folder").mkdir()
            self.assertEqual(complete("lumiplot-trace ", directory), sorted(images + ["folder"]))
            self.assertEqual(complete("lumiplot-trace -o ", directory), ["folder"])
            self.assertEqual(complete("lumiplot-trace --size ", directory), ["image", "traced"])
            self.assertEqual(complete("lumiplot-trace --scale ", directory), ["1", "2", "3"])
            self.assertEqual(complete("lumiplot-trace --threshold ", directory), ["auto"])
            self.assertEqual(complete("lumiplot-trace --alphamax ", directory), [])
            self.assertEqual(complete("lumiplot-trace --output=", directory), ["folder"])


class PagesAndDesktopFilesAreValid(unittest.TestCase):
    def test_manual_pages_render_without_warnings(self):
        environment = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        for page in ("lumiplot.1", "lumiplot-trace.1"):
            with self.subTest(page):
                result = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                              str(SOURCE / page)], env=environment)
                self.assertEqual(result.stderr, "")

    def test_desktop_entry_and_metainfo_pass_their_validators(self):
        run(["desktop-file-validate", str(SOURCE / f"{APP_ID}.desktop")])
        run(["appstreamcli", "validate", "--no-net", str(SOURCE / f"{APP_ID}.metainfo.xml")])

    def test_every_file_names_the_one_application_id(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(SOURCE / f"{APP_ID}.desktop")
        desktop = entry["Desktop Entry"]
        self.assertEqual((desktop["Icon"], desktop["StartupWMClass"]), (APP_ID, APP_ID))
        # File managers offer "Open With Lumiplot" for every kind of image the window takes that
        # the desktop's MIME database names, and the software centre lists the same.
        self.assertEqual(desktop["Exec"], "lumiplot %F")
        offered = [
            "image/png", "image/jpeg", "image/gif", "image/webp", "image/x-portable-bitmap",
            "image/x-portable-graymap", "image/x-portable-pixmap", "image/x-portable-anymap",
            "image/tiff", "image/x-tga", "image/x-dds", "image/bmp", "image/vnd.microsoft.icon",
            "image/x-exr", "image/avif"]
        self.assertEqual(desktop["MimeType"], "".join(kind + ";" for kind in offered))
        component = ElementTree.parse(SOURCE / f"{APP_ID}.metainfo.xml").getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual([kind.text for kind in component.iter("mediatype")], offered)
        self.assertTrue((SOURCE.parent / "icons" / f"{APP_ID}.svg").is_file())


if __name__ == "__main__":
    LUMIPLOT_TRACE, SOURCE = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    unittest.main(argv=sys.argv[:1], verbosity=2)
