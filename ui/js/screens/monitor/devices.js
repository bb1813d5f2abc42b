// Cameras, phones and cards on the import monitor: each device with new photos and videos
// offered with Import and Not now (and "Eject when done", "Always import", "Never ask"), the
// line of a device's import, and the power saver's line with "Import now". The state comes
// from device_state and the "devices" events; nothing here polls.

import { call, onEvent } from "../../bridge.js";
import { $, element } from "../../dom.js";
import { t } from "../../i18n.js";
import { state } from "../../state.js";
import { deviceImportLine, deviceOffers, powerSaverLine } from "../../text/devices.js";
import { errorText } from "../../text/values.js";

const devices = { last: {}, eject: new Set() };

function button(text, className, action) {
  const made = element("button", className, text);
  made.type = "button";
  made.addEventListener("click", action);
  return made;
}

function showError(reason, fallback) {
  $("sink-error").textContent = errorText(reason, fallback);
}

async function importDevice(device) {
  const instancePath = state.activeInstancePath || "";
  try {
    if (devices.eject.has(device)) await call("import_device_then_eject", { instancePath, device });
    else await call("import_device", { instancePath, device });
  } catch (reason) {
    showError(reason, t("Could not import from this device."));
  }
}

async function remember(device, choice) {
  try {
    await call("remember_device", { device, choice });
    if (choice === "always") await importDevice(device);
  } catch (reason) {
    showError(reason, t("Could not remember this device."));
  }
}

function offerRow(offer) {
  const row = element("div", "device-offer");
  row.dataset.device = offer.device;
  row.append(element("span", "device-offer-text", offer.text));
  // TRANSLATORS: a button beside "Import 12 new photos and videos from CARD".
  row.append(button(t("Import"), "", () => importDevice(offer.device)));
  row.append(button(t("Not now"), "secondary", () => call("dismiss_device", { device: offer.device }).catch(() => {})));
  const label = element("label", "device-offer-eject");
  const box = element("input");
  box.type = "checkbox";
  box.checked = devices.eject.has(offer.device);
  box.addEventListener("change", () => {
    if (box.checked) devices.eject.add(offer.device);
    else devices.eject.delete(offer.device);
  });
  label.append(box, " ", element("span", "", t("Eject when done")));
  row.append(label);
  row.append(button(t("Always import"), "link", () => remember(offer.device, "always")));
  row.append(button(t("Never ask"), "link", () => remember(offer.device, "never")));
  return row;
}

export function renderDevices(now) {
  devices.last = now || {};
  const offers = deviceOffers(devices.last);
  const box = $("device-offers");
  if (!box) return;
  box.replaceChildren(...offers.map(offerRow));
  box.hidden = offers.length === 0;
  const power = powerSaverLine(devices.last);
  $("power-saver-line").hidden = !power;
  $("power-saver-text").textContent = power;
  const line = deviceImportLine(devices.last);
  $("device-import").hidden = !line;
  $("device-import").textContent = line;
}

// On entering the monitor: the devices as they are now.
export async function refreshDevices() {
  try {
    renderDevices(await call("device_state", {}));
  } catch {
    // Without the service (an older program) the monitor simply shows no devices.
  }
}

export function wireDevices() {
  $("power-saver-import-now")?.addEventListener("click", () => {
    call("import_now", {}).catch((reason) => showError(reason, t("Could not start the imports.")));
  });
  onEvent("devices", (event) => renderDevices(event?.payload)).catch(() => {});
}
