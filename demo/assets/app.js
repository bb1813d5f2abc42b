// The demo pages' small amount of behaviour: who is signed in, a picture viewer, and the
// settings page, which reads the archive's state from the server. Everything stays on
// this computer: the only requests go back to the address the page came from.
"use strict";

async function fetchJson(path, options) {
  const response = await fetch(path, options);
  const body = await response.json();
  return { ok: response.ok, status: response.status, body };
}

async function showUser() {
  const badge = document.getElementById("user-badge");
  if (!badge) return;
  try {
    const { ok, body } = await fetchJson("/auth/api/user/info");
    if (ok && body.data) {
      badge.textContent = body.data.display_name;
      badge.title = "Signed in as " + body.data.username;
      badge.hidden = false;
    }
  } catch (error) {
    // Opened from files rather than from the demo server: no one to ask.
  }
}

function setUpViewer() {
  // Not querySelectorAll: in WebKitGTK 2.50 a document it ran on is never freed.
  const links = Array.from(document.getElementsByClassName("photo")).filter((element) => element.tagName === "A");
  if (links.length === 0) return;
  const box = document.createElement("div");
  box.className = "lightbox";
  box.hidden = true;
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-modal", "true");
  box.innerHTML =
    '<img alt=""><div class="caption"><strong></strong><span class="note"></span><span class="people"></span></div>' +
    '<button type="button" class="close" aria-label="Close">×</button>' +
    '<button type="button" class="prev" aria-label="Previous picture">‹</button>' +
    '<button type="button" class="next" aria-label="Next picture">›</button>';
  document.body.append(box);
  const image = box.querySelector("img");
  let current = 0;

  function show(index) {
    current = (index + links.length) % links.length;
    const link = links[current];
    image.src = link.getAttribute("href");
    image.alt = link.querySelector("img").alt;
    box.querySelector("strong").textContent = link.dataset.caption || "";
    box.querySelector(".note").textContent = link.dataset.note || "";
    box.querySelector(".people").textContent = link.dataset.people ? "With " + link.dataset.people : "";
    box.hidden = false;
    box.querySelector(".close").focus();
  }
  function close() {
    box.hidden = true;
    links[current].focus();
  }

  links.forEach((link, index) =>
    link.addEventListener("click", (event) => {
      event.preventDefault();
      show(index);
    }),
  );
  box.querySelector(".close").addEventListener("click", close);
  box.querySelector(".prev").addEventListener("click", () => show(current - 1));
  box.querySelector(".next").addEventListener("click", () => show(current + 1));
  box.addEventListener("click", (event) => {
    if (event.target === box) close();
  });
  document.addEventListener("keydown", (event) => {
    if (box.hidden) return;
    if (event.key === "Escape") close();
    if (event.key === "ArrowLeft") show(current - 1);
    if (event.key === "ArrowRight") show(current + 1);
  });
}

function fillFacts(name, facts) {
  const list = document.querySelector(`[data-fill="${name}"]`);
  if (!list) return;
  list.replaceChildren();
  for (const [label, value] of facts) {
    const term = document.createElement("dt");
    term.textContent = label;
    const detail = document.createElement("dd");
    detail.textContent = value === "" || value === undefined || value === null ? "—" : String(value);
    list.append(term, detail);
  }
}

function bytes(count) {
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let value = count;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(unit === 0 ? 0 : 1)} ${units[unit]}`;
}

function when(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

async function showSettings() {
  try {
    const { ok, body } = await fetchJson("/settings-api/state");
    if (!ok) throw new Error(body.error || "The archive state could not be read.");
    const library = body.library || {};
    fillFacts("archive", [
      ["Name", body.site && body.site.name],
      ["Pictures", library.pictures],
      ["Albums", library.albums],
      ["Messages", library.messages],
      ["Storage used", library.storage_used_bytes !== undefined ? bytes(library.storage_used_bytes) : ""],
      ["Storage free", library.storage_free_bytes !== undefined ? bytes(library.storage_free_bytes) : ""],
      ["Last backup", body.backup ? `${when(body.backup.last_run)} · ${body.backup.destination}` : ""],
    ]);
    const sink = body.sink || {};
    fillFacts("sink", [
      ["Waiting", sink.pending],
      ["Importing", sink.processing],
      ["Failed", sink.failed],
      ["Worker", sink.worker_running ? "running" : "idle"],
      ["Last import", sink.last_import ? when(sink.last_import) : ""],
    ]);
    const modules = document.querySelector('[data-fill="modules"]');
    modules.replaceChildren(
      ...(body.modules || []).map((module) => {
        const item = document.createElement("li");
        item.textContent = module.name;
        if (!module.enabled) {
          item.className = "off";
          item.title = "Not enabled";
        }
        return item;
      }),
    );
  } catch (error) {
    fillFacts("archive", [["Unavailable", error.message]]);
    fillFacts("sink", [["Unavailable", error.message]]);
  }

  try {
    const { body } = await fetchJson("/settings-api/network");
    const values = body.values || {};
    fillFacts("network", [
      ["Domain", values.DOMAIN],
      ["Portal address", values.SITE_URL || "this computer only"],
      ["Contact e-mail", values.EMAIL],
      ["WireGuard", values.WG_ENABLED === "1" ? `on, port ${values.WG_PORT}` : "off"],
    ]);
  } catch (error) {
    fillFacts("network", [["Unavailable", error.message]]);
  }

  try {
    const [coach, drift, review] = await Promise.all(
      ["/settings-api/coach_list", "/settings-api/drift_queue", "/settings-api/review_queue"].map((path) => fetchJson(path)),
    );
    fillFacts("queues", [
      ["Suggestions waiting", (coach.body.pending || []).length],
      ["Suggestions approved", (coach.body.approved || []).length],
      ["Dates to check", (drift.body.groups || []).length],
      ["Items to review", (review.body.items || []).length],
    ]);
  } catch (error) {
    fillFacts("queues", [["Unavailable", error.message]]);
  }

  const button = document.getElementById("try-change");
  const result = document.getElementById("change-result");
  button.addEventListener("click", async () => {
    try {
      const { body } = await fetchJson("/settings-api/queue/approve", { method: "POST" });
      result.textContent = body.message || body.error || "The change was not made.";
    } catch (error) {
      result.textContent = "The change was not made.";
    }
  });
}

document.addEventListener("DOMContentLoaded", () => {
  showUser();
  setUpViewer();
  if (document.body.dataset.section === "settings") showSettings();
});
