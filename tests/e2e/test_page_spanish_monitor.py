"""The import monitor and Preferences on a Spanish desktop (a real installed es_ES.UTF-8
locale), in the real program: the markup's texts, the lines the page's modules write from the
Sink's snapshot and from a real drop, the history's batch with its date and time as Spanish
writes them, numbers with Spanish separators, and a watched folder's line after a real import.

The installation is a local-only copy of the stand-in server application whose Sink script
replays a snapshot (page_fixtures/replay_sink.py); staging the dropped file and the import
record behind "Recent imports" are the program's own."""

import datetime
import json
import os
import subprocess
import unittest

from tests.e2e.common import wait_until
from tests.e2e.display import Desktop
from tests.e2e.installations import ReplaySink, server_installation
from tests.e2e.page import Page

SPANISH = {"LC_ALL": "es_ES.UTF-8", "LANGUAGE": ""}
# The months as Spanish abbreviates them in a medium date ("3 ene 2027, 8:05").
MONTHS = ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"]

# Opens Preferences as Ctrl+, and the app menu do.
OPEN_PREFERENCES = """
const done = arguments[arguments.length - 1];
import("./js/navigation.js").then((navigation) => navigation.show("preferences", {})).then(() => done(true), (e) => done(String(e)));
"""

HISTORY = """
return Array.from(document.getElementById('sink-history-list').children, (item) => [
  item.querySelector('.history-when').textContent,
  item.querySelector('.history-source').textContent,
  item.querySelector('.history-counts').textContent,
]);
"""


def have_locale(name):
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return name in listed


def spanish_time(milliseconds):
    """A time of the record as a Spanish desktop shows it, in this machine's time zone."""
    when = datetime.datetime.fromtimestamp(milliseconds / 1000)
    return f"{when.day} {MONTHS[when.month - 1]} {when.year}, {when.hour}:{when.minute:02d}"


def texts(page, selector):
    return page.js("return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent.trim())",
                   selector)


@unittest.skipUnless(have_locale("es_ES.utf8"), "es_ES.UTF-8 is not installed (scripts/install-deps.sh test)")
class SpanishMonitor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        home = os.path.realpath(cls.desktop.home)
        cls.folder = server_installation(os.path.join(home, "veskari"), "LOCAL_MODE=1\n")
        cls.sink_dir = os.path.join(cls.folder, "local", "sink")
        cls.sink = ReplaySink(cls.folder, cls.sink_dir)
        cls.sink.set(status={
            "sink_path": cls.sink_dir,
            "summary": {"batches": 1, "ingested_files": 12045, "remaining_files": 0, "queued": 0, "running": 0},
            "jobs": [{"name": "Cámara", "kind": "photos", "phase": "complete", "status": "complete",
                      "processed_files": 1204, "total_files": 1204, "copied_files": 1200, "skipped_files": 4}],
        })
        cls.photo = os.path.join(home, "playa.jpg")
        with open(cls.photo, "wb") as f:
            f.write(b"a photo of the beach")
        cls.app = cls.desktop.start_app(env=SPANISH)
        cls.page = Page(cls.app)
        cls.page.wait_screen("connected")
        cls.page.click("connected-imports")
        cls.page.wait_screen("first-import")

    def test_the_monitor_and_its_history_speak_spanish(self):
        page = self.page
        self.assertEqual(page.text("first-import-title"), "Monitor de importación")
        self.assertEqual(texts(page, "#sink-pipeline li"), ["Recibido", "Copiado", "Clasificado", "Archivado"])
        self.assertEqual(page.element("sink-pipeline").get_attribute("aria-label"), "Pasos de la importación")
        self.assertEqual(page.text("process-sink"), "Procesar ahora")
        self.assertEqual(page.text("sink-history-title"), "Importaciones recientes")
        self.assertEqual(page.text("sink-history-empty"), "Todavía no se ha importado nada aquí.")
        # The snapshot's counts, in the page's sentences and with Spanish separators.
        page.monitor.wait_summary(
            "1 lote · 12.045 importados · 0 pendientes · Nada en cola ni en marcha. Tu archivo ya puede relacionar "
            "estos ficheros con fechas, personas y documentos de la próxima fuente que añadas.")
        self.assertEqual(page.monitor.state()["rows"], [{
            "name": "Cámara", "label": "Listo en el archivo", "bar": None,
            "meta": "1204 de 1204 ficheros · 1200 importados · 4 ya indexados"}])

        # A real drop: the drop zone's line, then the batch in the history, dated in Spanish.
        page.record_texts("titles", "sink-drop-title")
        tokens = page.hand_over([self.photo])
        page.deliver_drag({"type": "drop", "paths": [self.photo], "tokens": tokens})
        wait_until(lambda: len(page.js(HISTORY)) == 1, 30, "the drop in the history")
        self.assertIn("1 fichero recibido", [text for _, text in page.recorded("titles")])
        (batch,) = self.app.call("import_history", {"instancePath": self.folder})
        (shown,) = page.js(HISTORY)
        self.assertEqual(shown, [spanish_time(batch["started"]), "Abiertos con Veskari (playa.jpg)", "1 nuevo"])
        self.assertFalse(page.visible("sink-history-empty"))


@unittest.skipUnless(have_locale("es_ES.utf8"), "es_ES.UTF-8 is not installed (scripts/install-deps.sh test)")
class SpanishPreferences(unittest.TestCase):
    def test_preferences_and_a_watched_folders_line_speak_spanish(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        home = os.path.realpath(desktop.home)
        folder = server_installation(os.path.join(home, "veskari"), "LOCAL_MODE=1\n")
        ReplaySink(folder, os.path.join(folder, "local", "sink"))
        camera = os.path.join(home, "Cámara")
        os.makedirs(camera)
        os.makedirs(os.path.join(desktop.config_home, "veskari"), exist_ok=True)
        with open(os.path.join(desktop.config_home, "veskari", "watched-folders.json"), "w") as f:
            json.dump({"version": 1, "folders": [{"id": "camera", "path": camera, "installation": folder,
                                                  "paused": False}]}, f)
        app = desktop.start_app(env=dict(SPANISH, GSETTINGS_BACKEND="memory"))
        page = Page(app)
        page.wait_screen("connected")
        self.assertEqual(app.driver.execute_async_script(OPEN_PREFERENCES), True)
        page.wait_screen("preferences")
        self.assertEqual(page.text("preferences-title"), "Preferencias")
        self.assertEqual(page.text("preferences-watched-title"), "Carpetas vigiladas")
        self.assertEqual(page.element("preferences-folders").get_attribute("aria-label"), "Carpetas vigiladas")
        self.assertEqual(page.js("return document.querySelector('.preferences-switch').textContent.trim()"),
                         "Seguir importando con la ventana cerrada, y arrancar al iniciar sesión")
        page.wait_text("preferences-address", "No hay ninguna dirección guardada.")
        self.assertEqual(page.text("preferences-no-certificates"), "Ninguno.")
        page.wait_text("watched-camera-state", "Vigilando si hay ficheros nuevos.")
        self.assertEqual(page.text("watched-camera-pause"), "Pausar")
        self.assertEqual(page.text("watched-camera-remove"), "Dejar de vigilar")

        # A photo written there is imported; the line says when, as Spanish writes it.
        with open(os.path.join(camera, "nueva.jpg"), "wb") as f:
            f.write(b"a photo taken after")
        page.wait("return document.getElementById('watched-camera-state').textContent.includes('Última')",
                  what="the folder's last import", timeout=60)
        (listed,) = [f for f in app.call("watched_folders")["folders"] if f["id"] == "camera"]
        self.assertEqual(page.text("watched-camera-state"), "Vigilando si hay ficheros nuevos. Última importación el "
                         f"{spanish_time(listed['lastImport']['at'])}: 1 fichero nuevo.")


if __name__ == "__main__":
    unittest.main()
