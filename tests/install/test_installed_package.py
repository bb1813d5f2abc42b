"""The Debian package: built with CPack, checked by lintian, unpacked into a clean root, and
the program started from there under Xvfb: its window appears, the demo it serves is the one
it ships, and the guided setup clones the stand-in server application it ships."""

import configparser
import glob
import os
import re
import subprocess
import tempfile
import unittest
import urllib.request


BUILD = os.environ["VESKARI_BUILD_DIR"]
APP_ID = os.environ.get("VESKARI_APP_ID", "org.veskari.Desktop")


def run(*command, **kwargs):
    return subprocess.run(list(command), check=True, capture_output=True, text=True, **kwargs)


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="veskari-package-")
        # The package built by the README's recipe when the test script made one; otherwise
        # one made here from this build.
        cls.deb = os.environ.get("VESKARI_PACKAGE_DEB", "")
        if not cls.deb:
            out = os.path.join(cls.work.name, "out")
            run(os.environ["VESKARI_CPACK"], "-G", "DEB", "-B", out, "--config",
                os.path.join(BUILD, "CPackConfig.cmake"))
            debs = glob.glob(os.path.join(out, "*.deb"))
            assert len(debs) == 1, debs
            cls.deb = debs[0]
        cls.root = os.path.join(cls.work.name, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)
        cls.usr = os.path.join(cls.root, "usr")
        # What the desktop-file-utils trigger does when the package is installed: the cache of
        # which entries take which file types, that GLib reads to offer "Open With".
        run("update-desktop-database", os.path.join(cls.usr, "share/applications"))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_metadata_and_dependencies(self):
        fields = run("dpkg-deb", "-f", self.deb, "Package", "Version", "Depends").stdout
        self.assertIn("Package: veskari-desktop", fields)
        self.assertIn("Version: 0.1.9", fields)
        # Computed from the binary by dpkg-shlibdeps.
        self.assertRegex(fields, r"Depends: .*libwebkit2gtk-4\.1-0")
        self.assertRegex(fields, r"libgtk-3-0")

    def test_lintian_finds_no_errors(self):
        result = subprocess.run(["lintian", "--no-tag-display-limit", self.deb], capture_output=True, text=True)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout)

    def test_layout(self):
        for path in [
            "bin/veskari-desktop",
            f"share/applications/{APP_ID}.desktop",
            f"share/metainfo/{APP_ID}.metainfo.xml",
            f"share/icons/hicolor/32x32/apps/{APP_ID}.png",
            f"share/icons/hicolor/48x48/apps/{APP_ID}.png",
            f"share/icons/hicolor/512x512/apps/{APP_ID}.png",
            f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            "share/veskari-desktop/demo/index.html",
            "share/veskari-desktop/demo/demo-manifest.json",
            "share/veskari-desktop/stand-in-server.git/HEAD",
            "share/doc/veskari-desktop/copyright",
            "share/doc/veskari-desktop/changelog.gz",
            "share/locale/es/LC_MESSAGES/veskari-desktop.mo",
        ]:
            self.assertTrue(os.path.exists(os.path.join(self.usr, path)), path)
        run("desktop-file-validate", os.path.join(self.usr, f"share/applications/{APP_ID}.desktop"))
        run("appstreamcli", "validate", "--no-net", os.path.join(self.usr, f"share/metainfo/{APP_ID}.metainfo.xml"))

    def test_offered_under_open_with_for_what_the_import_takes(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(os.path.join(self.usr, f"share/applications/{APP_ID}.desktop"))
        section = entry["Desktop Entry"]
        self.assertEqual(section["Exec"], "veskari-desktop %F")
        types = section["MimeType"].rstrip(";").split(";")
        wanted = ["image/jpeg", "image/png", "image/heif", "image/x-canon-cr2", "image/x-nikon-nef", "image/x-adobe-dng",
                  "video/mp4", "video/quicktime", "audio/mpeg", "application/pdf", "application/zip", "text/plain"]
        self.assertEqual([t for t in wanted if t not in types], [])
        with open(os.path.join(self.usr, f"share/metainfo/{APP_ID}.metainfo.xml"), encoding="utf-8") as f:
            metainfo = f.read()
        provided = re.findall(r"<mediatype>([^<]+)</mediatype>", metainfo)
        self.assertEqual(provided, types, "AppStream lists the same media types")

    def desktop_reads(self, script, **extra_env):
        """Runs `script` in a fresh Python whose GLib sees only the unpacked package's data
        folder first (then the system's, for the MIME database and the hicolor theme's index), with the unpacked program
        on PATH, as the desktop sees an installed package. Answers its standard output."""
        home = os.path.join(self.work.name, "home")
        os.makedirs(home, exist_ok=True)
        env = {"PATH": os.path.join(self.usr, "bin") + ":/usr/bin:/bin", "HOME": home,
               "XDG_DATA_HOME": os.path.join(home, ".local/share"),
               "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_DATA_DIRS": os.path.join(self.usr, "share") + ":/usr/share",
               "USR": self.usr, "APP_ID": APP_ID, **extra_env}
        result = subprocess.run(["/usr/bin/python3", "-c", script], env=env, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_the_desktop_loads_the_entry_and_offers_it_for_photos_and_videos(self):
        out = self.desktop_reads(r"""
import os
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
app_id = os.environ["APP_ID"]
entry = os.path.join(os.environ["USR"], "share/applications", app_id + ".desktop")
info = Gio.DesktopAppInfo.new_from_filename(entry)
print("loaded" if info is not None else "refused")
if info is not None:
    print("exec", info.get_commandline())
    print("icon", info.get_icon().to_string())
for kind in ["image/jpeg", "video/mp4", "image/x-canon-cr2"]:
    print(kind, ",".join(sorted(a.get_id() for a in Gio.AppInfo.get_all_for_type(kind))))
""").splitlines()
        self.assertEqual(out[0], "loaded", "GLib refuses the installed desktop entry")
        self.assertEqual(out[1], "exec veskari-desktop %F")
        self.assertEqual(out[2], f"icon {APP_ID}")
        for line in out[3:]:
            kind, _, apps = line.partition(" ")
            self.assertIn(f"{APP_ID}.desktop", apps.split(","), f"not offered for {kind}")

    def test_the_desktop_shows_the_entry_in_the_users_language(self):
        script = r"""
import os
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
entry = os.path.join(os.environ["USR"], "share/applications", os.environ["APP_ID"] + ".desktop")
info = Gio.DesktopAppInfo.new_from_filename(entry)
print(info.get_generic_name())
print(info.get_description())
"""
        self.assertEqual(self.desktop_reads(script, LANG="es_ES.UTF-8").splitlines(),
                         ["Archivo personal", "Abre, prepara y llena tu archivo de Veskari, guardado en tu propio equipo"])
        self.assertEqual(self.desktop_reads(script, LANG="C.UTF-8").splitlines(),
                         ["Personal Archive", "Open, set up and feed your self-hosted Veskari archive"])

    def test_the_icon_theme_finds_the_icon_at_48_px_and_scalable(self):
        out = self.desktop_reads(r"""
import os
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
theme = Gtk.IconTheme.new()
# The unpacked package's icons first; the system's folder holds the hicolor theme's index.
theme.set_search_path([os.path.join(os.environ["USR"], "share/icons"), "/usr/share/icons"])
app_id = os.environ["APP_ID"]
# A panel's 48 px, and a larger size that only the drawing serves well.
for size, flags in [(48, Gtk.IconLookupFlags.NO_SVG), (128, Gtk.IconLookupFlags.FORCE_SVG)]:
    info = theme.lookup_icon(app_id, size, flags)
    print(info.get_filename() if info else "missing")
    if info:
        pixbuf = Gtk.IconTheme.load_icon(theme, app_id, size, flags | Gtk.IconLookupFlags.FORCE_SIZE)
        print(pixbuf.get_width(), pixbuf.get_height())
""").splitlines()
        icons = os.path.join(self.usr, "share/icons/hicolor")
        self.assertEqual(out, [os.path.join(icons, f"48x48/apps/{APP_ID}.png"), "48 48",
                               os.path.join(icons, f"scalable/apps/{APP_ID}.svg"), "128 128"])

    def test_the_unpacked_program_runs_its_own_demo_and_stand_in(self):
        os.environ["VESKARI_DESKTOP_BINARY"] = os.path.join(self.usr, "bin/veskari-desktop")
        from tests.e2e.display import Desktop

        desktop = Desktop()
        self.addCleanup(desktop.close)
        # Debian's Python first: its venv module makes environments with pip offline.
        app = desktop.start_app(env={"PATH": "/usr/bin:/bin"})
        self.addCleanup(app.close)
        windows = desktop.wait_for_windows(lambda ws: any(w.role == "main" and w.mapped for w in ws), what="main window")
        main = next(w for w in windows if w.role == "main")
        # The page gets 1180 by 820; the header bar and the window's edges come on top.
        self.assertEqual(app.driver.execute_script("return [innerWidth, innerHeight]"), [1180, 820])
        self.assertGreater(main.height, 820)

        url = app.call("start_demo")
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/$")
        demo = os.path.join(self.usr, "share/veskari-desktop/demo")
        for name in ["", "demo-manifest.json"]:
            with urllib.request.urlopen(url + name, timeout=10) as answer:
                served = answer.read()
            with open(os.path.join(demo, name or "index.html"), "rb") as shipped:
                self.assertEqual(served, shipped.read(), name)

        folder = os.path.join(desktop.home, "veskari")
        result = app.call("complete_setup", {"request": {
            "instancePath": folder, "serverHost": "", "serverUser": "", "siteUrl": "",
            "archiveRoot": "~/Archive", "recommendedApps": [], "adminUser": "", "adminEmail": "",
            "localOnly": True}})
        self.assertEqual(result["instancePath"], folder)
        origin = run("git", "-C", folder, "remote", "get-url", "origin").stdout.strip()
        self.assertEqual(origin, os.path.join(self.usr, "share/veskari-desktop/stand-in-server.git"))


if __name__ == "__main__":
    unittest.main()
