// The Preferences switch "Keep importing when the window is closed, and start at login": it
// shows whether the autostart entry really exists (background_mode), and writes or removes it.

import { call } from "../../bridge.js";
import { $ } from "../../dom.js";
import { t } from "../../i18n.js";
import { errorText } from "../../text/values.js";

async function show(answer) {
  const box = $("preferences-background");
  box.checked = answer === true;
}

// On entering Preferences: the entry as it is on disk now.
export async function loadBackgroundMode() {
  try {
    await show(await call("background_mode", {}));
  } catch {
    $("preferences-background").checked = false;
  }
}

async function changed() {
  const box = $("preferences-background");
  const wanted = box.checked;
  box.disabled = true;
  try {
    if (wanted) await show(await call("enable_background_mode", {}));
    else await show(await call("disable_background_mode", {}));
  } catch (reason) {
    $("preferences-error").textContent = errorText(reason, t("Could not change the start at login."));
    await loadBackgroundMode();
  } finally {
    box.disabled = false;
  }
}

export function wireBackgroundMode() {
  $("preferences-background")?.addEventListener("change", changed);
}
