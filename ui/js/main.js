// The page's start: wires the screens' controls, subscribes to the native side's events and
// decides what to show first.

import { exposeToAutomation } from "./automation.js";
import { hasBridge, onEvent, onFileDrag } from "./bridge.js";
import { wireDesktopInput } from "./desktop_input.js";
import { $ } from "./dom.js";
import { applyDocumentLanguage, t } from "./i18n.js";
import { show, visibleScreen, wireNavigation } from "./navigation.js";
import { takeOpenedFiles, wireOpenedFiles } from "./opened_files.js";
import { openPortal, wireDemoButtons } from "./portal.js";
import { state } from "./state.js";
import { asList, asObject } from "./text/values.js";
import { onPortalPagesEvent, wireConnected } from "./screens/connected.js";
import { wireDone } from "./screens/done.js";
import { dropAnywhere, wireMonitor } from "./screens/monitor/monitor.js";
import { listenForPreferences, wirePreferences } from "./screens/preferences/preferences.js";
import { wireSavedAddress } from "./screens/saved_address.js";
import { checkSavedInstance, setLoading, wireStart } from "./screens/start.js";
import { onSetupEvent } from "./screens/wizard/setup_progress.js";
import { wireWizard } from "./screens/wizard/wizard.js";

// A click on an import notification brings the monitor back; a later launch's files arrive.
async function bindImportEvents() {
  await onEvent("import", (event) => {
    const payload = asObject(asObject(event).payload);
    if (payload.type === "open-files") {
      takeOpenedFiles();
      return;
    }
    if (payload.type === "open-portal") {
      openPortal();
      return;
    }
    if (payload.type !== "show-monitor" || !state.activeInstancePath) return;
    if (visibleScreen()?.id !== "first-import") {
      show("first-import", { instancePath: state.activeInstancePath, url: state.activePortalUrl });
    }
  });
}

// The monitor's native pushes: drops, and clicks on its notifications.
async function bindNativeDrop() {
  try {
    await bindImportEvents();
  } catch {
    // Without the event a notification's click only raises the window.
  }
  await onFileDrag((event) => {
    const payload = asObject(asObject(event).payload);
    $("sink-drop").classList.toggle("dragging", payload.type === "enter" || payload.type === "over");
    if (payload.type === "drop") dropAnywhere(asList(payload.paths), asList(payload.tokens));
  });
}

async function startPage() {
  applyDocumentLanguage();
  wireDesktopInput();
  wireNavigation();
  wireStart();
  wireConnected();
  wireDemoButtons();
  wireSavedAddress();
  wireWizard();
  wireDone();
  wireMonitor();
  wireOpenedFiles();
  wirePreferences();
  if (globalThis.navigator?.webdriver === true) exposeToAutomation();
  if (!hasBridge()) {
    setLoading(t("Veskari Desktop could not start"), t("Restart the app and try again."));
    return;
  }
  try {
    await bindNativeDrop();
  } catch {
    // Without drag-and-drop the rest of the app still works; drops then do nothing.
  }
  try {
    await onEvent("setup", onSetupEvent);
  } catch {
    // Without progress events a setup still runs and answers; the list then stays empty.
  }
  try {
    await onEvent("portal-pages", onPortalPagesEvent);
  } catch {
    // Without the event the pages' line is read again each time the screen shows.
  }
  // Not awaited: the watched folders start with the page, alongside the start-up check.
  listenForPreferences();
  await checkSavedInstance();
}

startPage();
