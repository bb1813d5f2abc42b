// window.veskariPageTest: the one way the window tests (tests/e2e) reach into the page. The
// page's state and functions live in modules, out of reach of a WebDriver script, so the tests
// get this object instead, and only they: main.js creates it only when the view is controlled
// by automation (navigator.webdriver, which WebKit sets for a view WebDriver drives; the
// program builds such views only under VESKARI_DESKTOP_AUTOMATION=1). In an ordinary start
// there is no such object.
//
//   state                    the page's state (state.js), to read and to set, e.g.
//                            `state.wizardStep = 5` followed by `updateWizard()`
//   goTo(screen, params)     shows the screen with this id, running its enter and leave hooks;
//                            with `params` it is opened afresh, as show() in navigation.js does
//   substitute(parts)        answers the page's commands from the test: part `call(command,
//                            args)`; answers the one in use before, to hand on what is not
//                            answered
//
// and the actions the tests start screens with, as the page's own controls call them:
//   checkSavedInstance(), goToDiscovery(), connect(url, button, errorLine),
//   showConnected(instancePath, url, localOnly, certificate), beginWizard(path), updateWizard(),
//   wizardFlow(), wizardNext(), chooseLocalOnly(), finishSetup(), onSetupEvent(event),
//   beginFirstImport({ instancePath, url }), setProblemNotice(text), setInfoNotice(text),
//   showOpenFilesNotice(reason), dropAnywhere(paths, tokens)
// (showConnected, beginWizard and beginFirstImport open the connected screen, the wizard and
// the import monitor by name, with those values as their parameters.)

import { substitute } from "./bridge.js";
import { show } from "./navigation.js";
import { showOpenFilesNotice } from "./opened_files.js";
import { state } from "./state.js";
import { dropAnywhere } from "./screens/monitor/monitor.js";
import { setInfoNotice, setProblemNotice } from "./screens/monitor/view.js";
import { checkSavedInstance, connect, goToDiscovery } from "./screens/start.js";
import { onSetupEvent } from "./screens/wizard/setup_progress.js";
import { chooseLocalOnly, finishSetup, updateWizard, wizardFlow, wizardNext } from "./screens/wizard/wizard.js";

function showConnected(instancePath = "", url = "", localOnly = false, certificate = "") {
  return show("connected", { instancePath, url, localOnly, certificate });
}

function beginWizard(path = "") {
  return show("wizard", { path });
}

function beginFirstImport(result) {
  return show("first-import", { instancePath: result.instancePath, url: result.url });
}

export function exposeToAutomation() {
  const seam = {
    state,
    goTo: show,
    substitute,
    checkSavedInstance,
    goToDiscovery,
    connect,
    showConnected,
    beginWizard,
    updateWizard,
    wizardFlow,
    wizardNext,
    chooseLocalOnly,
    finishSetup,
    onSetupEvent,
    beginFirstImport,
    setProblemNotice,
    setInfoNotice,
    showOpenFilesNotice,
    dropAnywhere,
  };
  Object.defineProperty(window, "veskariPageTest", { value: Object.freeze(seam) });
}
