"""The product as a player installs it: install tree, .deb, and one start of the
packaged executable under X."""

import os
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import kvn_e2e as e2e

ICON = "com.korvane.overlay"
ICON_SIZES = {"32x32": 32, "128x128": 128, "128x128@2": 256}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.rstrip("\n").split("=", 1)
                entry[k] = v
    return entry


def satisfied(dep):
    """One Depends clause ("a (>= 1) | b") holds on this machine."""
    for alt in dep.split("|"):
        alt = alt.strip()
        name, _, rest = alt.partition(" ")
        r = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", name.split(":")[0]],
                           capture_output=True, text=True)
        if r.returncode != 0 or "install ok installed" not in r.stdout:
            continue
        if not rest:
            return True
        op, ver = rest.strip("() ").split(" ", 1)
        installed = r.stdout.split()[-1]
        if subprocess.run(["dpkg", "--compare-versions", installed, op, ver]).returncode == 0:
            return True
    return False


@unittest.skipUnless(os.path.exists(os.path.join(e2e.BUILD, "CPackConfig.cmake")),
                     f"no configured build in {e2e.BUILD}")
class Package(unittest.TestCase):
    def test_install_tree(self):
        with tempfile.TemporaryDirectory() as dest:
            r = e2e.run(["cmake", "--install", e2e.BUILD, "--prefix", "/usr"],
                        env=dict(os.environ, DESTDIR=dest))
            self.assertEqual(r.returncode, 0, r.stderr)
            share = os.path.join(dest, "usr", "share")
            desktop = os.path.join(share, "applications", f"{ICON}.desktop")
            entry = desktop_entry(desktop)
            self.assertEqual(entry["Exec"], "kvn-overlay %u")
            self.assertIn("x-scheme-handler/kvn", entry["MimeType"].split(";"))
            self.assertEqual(entry["Icon"], ICON)
            r = e2e.run(["desktop-file-validate", desktop])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

            metainfo = os.path.join(share, "metainfo", f"{ICON}.metainfo.xml")
            r = e2e.run(["appstreamcli", "validate", "--no-net", metainfo])
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            component = ET.parse(metainfo).getroot()
            self.assertEqual(component.findtext("launchable"), f"{ICON}.desktop")
            self.assertEqual(component.find("releases/release").get("version"), "0.1.0")

            svg = os.path.join(share, "icons", "hicolor", "scalable", "apps", f"{ICON}.svg")
            self.assertTrue(ET.parse(svg).getroot().tag.endswith("svg"))
            for folder, px in ICON_SIZES.items():
                with self.subTest(icon=folder):
                    png = os.path.join(share, "icons", "hicolor", folder, "apps", f"{ICON}.png")
                    self.assertEqual(png_size(png), (px, px))

            exe = os.path.join(dest, "usr", "bin", "kvn-overlay")
            if e2e.has_app():
                self.assertTrue(os.access(exe, os.X_OK))
                self.assertTrue(os.access(os.path.join(dest, "usr", "libexec", "korvane", "kvn-overlay-gui"), os.X_OK))
                version = subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=30)
                self.assertEqual((version.returncode, version.stdout), (0, "kvn-overlay 0.1.0\n"))
            else:
                print("kvn-overlay is not part of this build yet: executable not checked")

    def test_deb(self):
        deb, root = e2e.package()
        field = lambda name: e2e.run(["dpkg-deb", "-f", deb, name]).stdout.strip()  # noqa: E731
        self.assertEqual(field("Package"), "korvane")
        self.assertEqual(field("Version"), "0.1.0")
        self.assertEqual(field("Architecture"),
                         e2e.run(["dpkg", "--print-architecture"]).stdout.strip())
        files = e2e.run(["dpkg-deb", "-c", deb]).stdout
        for path in ("./usr/share/applications/com.korvane.overlay.desktop",
                     "./usr/share/metainfo/com.korvane.overlay.metainfo.xml",
                     "./usr/share/icons/hicolor/128x128/apps/com.korvane.overlay.png"):
            self.assertIn(path, files)
        if not e2e.has_app():
            print("kvn-overlay is not part of this build yet: dependencies not checked")
            return
        self.assertIn("./usr/bin/kvn-overlay", files)
        # The front starts the overlay from here (the .desktop entry's Exec names the front).
        self.assertIn("./usr/libexec/korvane/kvn-overlay-gui", files)
        depends = [d.strip() for d in field("Depends").split(",") if d.strip()]
        names = {d.split()[0] for d in depends}
        # What the shell really links; found by dpkg-shlibdeps, not listed by hand.
        for lib in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"):
            self.assertIn(lib, names)
        for dep in depends:
            with self.subTest(depends=dep):
                self.assertTrue(satisfied(dep), f"{dep} does not hold here")

    @unittest.skipUnless(os.environ.get("DISPLAY"), "needs an X display (tools/e2e/session.sh)")
    def test_packaged_app_starts_under_x(self):
        if not e2e.has_app():
            self.skipTest("kvn-overlay is not part of this build yet")
        exe = e2e.packaged_app()
        with tempfile.TemporaryDirectory() as tmp:
            home, logs = os.path.join(tmp, "home"), os.path.join(tmp, "logs")
            os.makedirs(home)
            os.makedirs(logs)
            env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "KVN_"))}
            env.update(HOME=home, KVN_LOGS_DIR=logs)
            # Its own bus: a clean folder, a first launch that stays the primary instance.
            app = subprocess.Popen(["dbus-run-session", "--", exe], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   start_new_session=True)
            try:
                found = e2e.wait_for(lambda: app.poll() is not None or subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--name", "^Korvane$"],
                    capture_output=True, text=True).stdout.split(), 30, step=0.3,
                    what="the Korvane window")
                if app.poll() is not None:
                    self.fail("kvn-overlay ended: " + app.stderr.read().decode())
                self.assertTrue(found)
                shot = os.path.join(e2e.out_dir(), "deb-smoke.png")

                def painted():
                    # The document has drawn: the window holds more than a blank colour or two.
                    subprocess.run(["import", "-window", found[0], shot], capture_output=True, timeout=30)
                    colours = subprocess.run(["identify", "-format", "%k", shot],
                                             capture_output=True, text=True).stdout.strip()
                    return colours.isdigit() and int(colours) > 2
                e2e.wait_for(painted, 30, step=0.5, what="the document drawn in the window")
                subprocess.run(["import", "-window", "root", shot], capture_output=True, timeout=30)
                self.assertIsNone(app.poll(), "kvn-overlay ended after showing its window")
            finally:
                if app.poll() is None:
                    os.killpg(app.pid, 15)
                app.wait(15)
                app.stderr.close()


if __name__ == "__main__":
    unittest.main()
