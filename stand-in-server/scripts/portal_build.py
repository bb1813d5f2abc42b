"""Generates the portal: static pages under build/site and JSON under catalog/api.

The pages are made from what the installation holds: its settings (config/site.env), its
database (journey and installed apps), the archive folder and the Sink's queue state. They
are plain HTML that works from any static file server; /theme.js, /freshness.js, /i18n/ and
/assets/ come from apps/shared and docs/assets/brand, /api/ from the catalog.

Each output folder is written beside its final place and swapped in whole, so a portal
serving the old pages never sees a half-built site.
"""

import html
import json
import os
import shutil
import sqlite3
import sys
import tempfile

import installation
from installation import ToolError

# File kinds shown on the archive page, by extension.
KINDS = {
    "photos": {".jpg", ".jpeg", ".png", ".gif", ".heic", ".heif", ".webp", ".tif", ".tiff", ".raw", ".dng"},
    "videos": {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm", ".3gp"},
    "messages": {".txt", ".eml", ".mbox", ".vcf", ".ics", ".opus", ".json", ".html"},
    "documents": {".pdf", ".doc", ".docx", ".odt", ".xls", ".xlsx", ".ods", ".csv", ".md", ".zip"},
}
KIND_TITLES = {"photos": "Photos", "videos": "Videos", "messages": "Messages and exports",
               "documents": "Documents", "other": "Other files"}
# The archive can be large; the summary stops counting here rather than stall a build.
MAX_FILES = 200_000


def relative(path):
    return os.path.relpath(path, installation.ROOT)


def settings():
    values = installation.read_env()
    local_mode = values.get("LOCAL_MODE", "") in ("1", "true", "yes")
    return {
        "site_url": values.get("SITE_URL", ""),
        "local_mode": local_mode or not values.get("SITE_URL", ""),
        "server_host": values.get("SERVER_HOST", ""),
        "domain": values.get("DOMAIN", ""),
        "archive": installation.configured_folder(values, "ARCHIVE_ROOT", os.path.join("local", "archive")),
        "configured": os.path.isfile(installation.SITE_ENV),
    }


def read_database():
    connection = installation.open_database()
    try:
        journey = connection.execute(
            "SELECT happened_at, kind, title, detail FROM journey ORDER BY happened_at DESC, id DESC"
        ).fetchall()
        apps = connection.execute("SELECT slug, name, version, installed_at FROM modules ORDER BY name").fetchall()
        created = connection.execute("SELECT value FROM meta WHERE key = 'created_at'").fetchone()
    except sqlite3.Error as err:
        raise ToolError("Could not read the database %s: %s" % (installation.DATABASE, err))
    finally:
        connection.close()
    return {
        "created_at": created[0] if created else "",
        "journey": [dict(zip(("happened_at", "kind", "title", "detail"), row)) for row in journey],
        "apps": [dict(zip(("slug", "name", "version", "installed_at"), row)) for row in apps],
    }


def kind_of(name):
    extension = os.path.splitext(name)[1].lower()
    for kind, extensions in KINDS.items():
        if extension in extensions:
            return kind
    return "other"


def survey_archive(folder):
    counts = {kind: {"files": 0, "bytes": 0} for kind in KIND_TITLES}
    summary = {"folder": folder, "exists": os.path.isdir(folder), "kinds": counts, "files": 0, "bytes": 0,
               "truncated": False}
    if not summary["exists"]:
        return summary
    for current, folders, files in os.walk(folder):
        folders[:] = sorted(name for name in folders if not name.startswith("."))
        for name in files:
            if name.startswith("."):
                continue
            if summary["files"] >= MAX_FILES:
                summary["truncated"] = True
                return summary
            try:
                size = os.lstat(os.path.join(current, name)).st_size
            except OSError:
                continue
            entry = counts[kind_of(name)]
            entry["files"] += 1
            entry["bytes"] += size
            summary["files"] += 1
            summary["bytes"] += size
    return summary


def sink_queue():
    try:
        with open(installation.SINK_STATE, "r", encoding="utf-8") as handle:
            state = json.load(handle)
    except (OSError, ValueError):
        return {"batches": 0, "waiting": 0}
    batches = state.get("batches") if isinstance(state, dict) else None
    if not isinstance(batches, list):
        return {"batches": 0, "waiting": 0}
    waiting = sum(1 for batch in batches if isinstance(batch, dict) and batch.get("status") != "complete")
    return {"batches": len(batches), "waiting": waiting}


def human_size(count):
    size = float(count)
    for unit in ("bytes", "KB", "MB", "GB", "TB"):
        if size < 1024 or unit == "TB":
            return ("%d %s" % (size, unit)) if unit == "bytes" else ("%.1f %s" % (size, unit))
        size /= 1024
    return "%d bytes" % count


def e(text):
    return html.escape(str(text), quote=True)


def page(title, active, body, built_at):
    links = [("/", "Start", "start"), ("/journey/", "Journey", "journey"), ("/archive/", "Archive", "archive"),
             ("/apps/", "Apps", "apps")]
    nav = "".join(
        '<a href="%s"%s>%s</a>' % (href, ' aria-current="page"' if key == active else "", e(label))
        for href, label, key in links
    )
    return """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%(title)s · Veskari</title>
<link rel="stylesheet" href="/style.css">
<link rel="icon" href="/assets/logo.svg">
<script src="/theme.js" defer></script>
<script src="/freshness.js" defer></script>
</head>
<body>
<header class="top">
  <a class="brand" href="/"><img src="/assets/logo.svg" alt="" width="28" height="28"> Veskari</a>
  <nav>%(nav)s</nav>
  <span class="who" data-user-info>&nbsp;</span>
</header>
<main>
%(body)s
</main>
<footer><span data-built-at="%(built_at)s">Pages generated %(built_at)s</span></footer>
</body>
</html>
""" % {"title": e(title), "nav": nav, "body": body, "built_at": e(built_at)}


def start_page(context):
    s, archive, db, queue = context["settings"], context["archive"], context["db"], context["queue"]
    where = ("This portal runs on this computer only." if s["local_mode"]
             else "This portal is served by your home server at %s." % s["site_url"])
    latest = db["journey"][0]["title"] if db["journey"] else "Nothing yet"
    body = """<section class="hero">
  <h1>Welcome to your archive</h1>
  <p>%(where)s</p>
</section>
<section class="cards">
  <a class="card" href="/archive/"><h2>%(files)d files</h2><p>%(size)s in %(folder)s</p></a>
  <a class="card" href="/journey/"><h2>Journey</h2><p>Latest: %(latest)s</p></a>
  <a class="card" href="/apps/"><h2>%(apps)d apps</h2><p>Importers and viewers you added</p></a>
  <div class="card"><h2>Sink</h2><p>%(waiting)d of %(batches)d batches waiting</p></div>
</section>
""" % {"where": e(where), "files": archive["files"], "size": e(human_size(archive["bytes"])),
       "folder": e(archive["folder"]), "latest": e(latest), "apps": len(db["apps"]),
       "waiting": queue["waiting"], "batches": queue["batches"]}
    return page("Start", "start", body, context["built_at"])


def journey_page(context):
    items = "".join(
        '<li class="event %s"><time datetime="%s">%s</time><h2>%s</h2><p>%s</p></li>\n'
        % (e(item["kind"]), e(item["happened_at"]), e(item["happened_at"][:10]), e(item["title"]), e(item["detail"]))
        for item in context["db"]["journey"]
    ) or '<li class="empty">Your journey starts with the first import.</li>\n'
    body = '<h1>Journey</h1>\n<ol class="timeline">\n%s</ol>\n' % items
    return page("Journey", "journey", body, context["built_at"])


def archive_page(context):
    archive = context["archive"]
    if not archive["exists"]:
        body = ("<h1>Archive</h1>\n<p>The archive folder %s doesn't exist yet. It is created by the first import.</p>\n"
                % e(archive["folder"]))
        return page("Archive", "archive", body, context["built_at"])
    rows = "".join(
        "<tr><th>%s</th><td>%d</td><td>%s</td></tr>\n"
        % (e(KIND_TITLES[kind]), entry["files"], e(human_size(entry["bytes"])))
        for kind, entry in archive["kinds"].items()
    )
    note = "<p class=\"note\">Counting stopped at %d files.</p>\n" % MAX_FILES if archive["truncated"] else ""
    body = ("<h1>Archive</h1>\n<p>%s</p>\n<table class=\"kinds\">\n<tr><th>Kind</th><th>Files</th><th>Size</th></tr>\n"
            "%s</table>\n%s" % (e(archive["folder"]), rows, note))
    return page("Archive", "archive", body, context["built_at"])


def apps_page(context):
    installed = {app["slug"] for app in context["db"]["apps"]}
    items = []
    for _folder, manifest in installation.store_manifests():
        slug, name = manifest.get("slug"), manifest.get("name")
        if not isinstance(slug, str) or not isinstance(name, str):
            continue
        description = manifest.get("description") if isinstance(manifest.get("description"), str) else ""
        state = "installed" if slug in installed else "available"
        items.append('<li class="app %s"><h2>%s</h2><p>%s</p><span class="state">%s</span></li>\n'
                     % (state, e(name), e(description), state.capitalize()))
    body = '<h1>Apps</h1>\n<ul class="apps">\n%s</ul>\n' % ("".join(items) or "<li>The app store is empty.</li>\n")
    return page("Apps", "apps", body, context["built_at"])


STYLE = """:root { --ink: #1d2430; --muted: #5b6574; --paper: #fbfaf7; --line: #e4e1da; --accent: #2f6f62; }
:root[data-theme="dark"] { --ink: #e8e6e1; --muted: #a5acb8; --paper: #161a20; --line: #2a3039; --accent: #6cc3ad; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.5 system-ui, sans-serif; color: var(--ink); background: var(--paper); }
.top { display: flex; gap: 24px; align-items: center; padding: 12px 24px; border-bottom: 1px solid var(--line); }
.brand { display: flex; gap: 8px; align-items: center; font-weight: 600; color: inherit; text-decoration: none; }
nav { display: flex; gap: 16px; flex: 1; }
nav a { color: var(--muted); text-decoration: none; }
nav a[aria-current] { color: var(--accent); font-weight: 600; }
.who { color: var(--muted); }
main { max-width: 960px; margin: 0 auto; padding: 24px; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 16px; }
.card { display: block; padding: 16px; border: 1px solid var(--line); border-radius: 10px; color: inherit; text-decoration: none; }
.card h2 { margin: 0 0 4px; font-size: 1.1rem; }
.card p, .timeline p, .apps p { margin: 0; color: var(--muted); }
.timeline, .apps { list-style: none; padding: 0; }
.timeline li, .apps li { padding: 12px 0; border-bottom: 1px solid var(--line); }
.timeline h2, .apps h2 { margin: 0; font-size: 1rem; }
.timeline time { color: var(--muted); font-size: .85rem; }
.apps .state { font-size: .8rem; color: var(--accent); }
.kinds { border-collapse: collapse; }
.kinds th, .kinds td { text-align: left; padding: 6px 16px 6px 0; border-bottom: 1px solid var(--line); }
footer { max-width: 960px; margin: 0 auto; padding: 24px; color: var(--muted); font-size: .85rem; }
"""


def write_tree(final, files):
    """Writes {relative path: text} into a fresh folder, then puts it in place of `final`."""
    parent = os.path.dirname(final)
    os.makedirs(parent, exist_ok=True)
    staging = tempfile.mkdtemp(prefix=".%s-" % os.path.basename(final), dir=parent)
    try:
        for name, text in files.items():
            path = os.path.join(staging, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(text)
        os.chmod(staging, 0o755)
        retired = None
        if os.path.lexists(final):
            retired = tempfile.mkdtemp(prefix=".%s-old-" % os.path.basename(final), dir=parent)
            os.rename(final, os.path.join(retired, "old"))
        os.rename(staging, final)
        staging = None
        if retired:
            shutil.rmtree(retired, ignore_errors=True)
    finally:
        if staging:
            shutil.rmtree(staging, ignore_errors=True)


def gather():
    s = settings()
    return {
        "settings": s,
        "db": read_database(),
        "archive": survey_archive(s["archive"]),
        "queue": sink_queue(),
        "built_at": installation.now(),
    }


def build():
    context = gather()
    site = {
        "index.html": start_page(context),
        "journey/index.html": journey_page(context),
        "archive/index.html": archive_page(context),
        "apps/index.html": apps_page(context),
        "style.css": STYLE,
    }
    s, archive = context["settings"], context["archive"]
    summary = {
        "built_at": context["built_at"],
        "local_mode": s["local_mode"],
        "site_url": s["site_url"],
        "archive": {"folder": archive["folder"], "exists": archive["exists"], "files": archive["files"],
                    "bytes": archive["bytes"], "kinds": archive["kinds"]},
        "apps": context["db"]["apps"],
        "sink": context["queue"],
    }
    catalog = {
        "summary.json": json.dumps(summary, indent=2, sort_keys=True) + "\n",
        "journey.json": json.dumps(context["db"]["journey"], indent=2, sort_keys=True) + "\n",
    }
    try:
        write_tree(installation.SITE, site)
        write_tree(installation.CATALOG, catalog)
    except OSError as err:
        raise ToolError("Could not write the portal pages: %s" % (err.strerror or err))
    return {"pages": sum(1 for name in site if name.endswith(".html"))}


def print_status():
    context = gather()
    s, archive = context["settings"], context["archive"]
    status = {
        "configured": s["configured"],
        "local_mode": s["local_mode"],
        "site_url": s["site_url"],
        "archive_files": archive["files"],
        "apps": [app["slug"] for app in context["db"]["apps"]],
        "journey_entries": len(context["db"]["journey"]),
        "site_built": os.path.isfile(os.path.join(installation.SITE, "journey", "index.html")),
    }
    sys.stdout.write(json.dumps(status, sort_keys=True) + "\n")
