// The done screen: the login to keep, the warnings of a finished setup, the folders it made,
// what became of the files opened before it, and, when the home server could not be reached,
// trusting its key and trying again.

import { call } from "../bridge.js";
import { $, on, setTextKeepingDashes } from "../dom.js";
import { t } from "../i18n.js";
import { registerScreen, show } from "../navigation.js";
import { openPortal } from "../portal.js";
import { state } from "../state.js";
import { retryOffered } from "../text/setup.js";
import { asList, asObject, asText, errorText } from "../text/values.js";

function showCredentials(credentials) {
  const credentialsBox = $("done-credentials");
  if (credentials !== null && typeof credentials === "object") {
    const heading = document.createElement("strong");
    // Values in a fixed-width face (l, 1 and I differ), each selected whole with one click.
    const value = (text) => {
      const span = document.createElement("span");
      span.className = "credential";
      span.textContent = asText(text);
      return span;
    };
    setTextKeepingDashes(heading, t("Save this login now -- it's shown only once:"));
    // Each value with a copy button; the buttons' words are drawn by the style sheet, so the
    // box's text stays exactly the login.
    const copy = (label, text) => {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "secondary copy";
      button.dataset.label = t("Copy");
      button.setAttribute("aria-label", label);
      button.addEventListener("click", () => copyText(asText(text), button));
      return button;
    };
    credentialsBox.replaceChildren(
      heading,
      // TRANSLATORS: before the login's user name, as the login box lists it.
      document.createTextNode(`\n${t("Username:")} `),
      value(credentials.username),
      copy(t("Copy the username"), credentials.username),
      // TRANSLATORS: before the login's password, as the login box lists it.
      document.createTextNode(`\n${t("Password:")} `),
      value(credentials.password),
      copy(t("Copy the password"), credentials.password),
    );
    credentialsBox.hidden = false;
  } else {
    credentialsBox.replaceChildren();
    credentialsBox.hidden = true;
  }
}

// Through the web view's clipboard; the button says for a moment that it worked. The copy of
// a selection runs while the click is being handled, which the web view requires.
async function copyText(text, button) {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  }
  area.remove();
  button.focus();
  if (!copied && navigator.clipboard) {
    try {
      await navigator.clipboard.writeText(text);
      copied = true;
    } catch {
      copied = false;
    }
  }
  // TRANSLATORS: a copy button's word for a moment after it copied.
  button.dataset.label = copied ? t("Copied") : t("Copy");
  if (copied) setTimeout(() => (button.dataset.label = t("Copy")), 2000);
}

// Where the setup put Veskari (and, on this computer only, the archive), to open from here.
async function showDoneFolders(instancePath, isLocalOnly) {
  const folders = $("done-folders");
  folders.hidden = true;
  if (!instancePath) return;
  try {
    const found = asObject(await call("instance_folders", { instancePath }));
    $("done-installation").textContent = asText(found.installation);
    const archive = isLocalOnly ? asText(found.archive) : "";
    $("done-archive").textContent = archive;
    $("done-archive-row").hidden = !archive;
    folders.hidden = !found.installation;
  } catch {
    // The folders are a convenience; the screen says what matters without them.
  }
}

// What became of the files the program was opened with before the setup; "" hides the line.
export function showOpenedFilesOutcome(text) {
  const line = $("done-opened-files");
  line.textContent = text;
  line.hidden = text === "";
}

async function openInstanceFolder(folder) {
  $("done-error").textContent = "";
  try {
    await call("open_instance_folder", { instancePath: state.activeInstancePath, folder });
  } catch (reason) {
    $("done-error").textContent = errorText(reason, t("Could not open the folder."));
  }
}

function showDoneWarnings() {
  const warnings = state.doneWarnings;
  const warningsBox = $("done-warnings");
  if (warnings.length > 0) {
    $("done-detail").textContent = t("Setup finished, but a couple of things need attention:");
    // One block per warning, with the line break between them kept in the text: the break
    // then shows as a blank line, so where one long warning ends and the next begins is clear.
    const parts = [];
    warnings.forEach((warning, i) => {
      if (i > 0) parts.push(document.createTextNode("\n"));
      const block = document.createElement("span");
      block.className = "warning";
      block.textContent = warning.text;
      parts.push(block);
    });
    warningsBox.replaceChildren(...parts);
    warningsBox.hidden = false;
  } else {
    $("done-detail").textContent = state.activeLocalOnly
      ? t("Everything is installed on this computer. Your portal opens privately right here.")
      : t("Everything is installed and configured.");
    warningsBox.textContent = "";
    warningsBox.hidden = true;
  }
}

// Trusting the home server and trying the connection or the login again.
async function offerRetry() {
  const box = $("done-retry");
  $("done-retry-error").textContent = "";
  $("done-host-key").hidden = true;
  $("done-trust").hidden = true;
  state.offeredHostKey = null;
  box.hidden = !state.lastSetupRequest || !retryOffered(state.doneWarnings.map((warning) => warning.cause));
  if (box.hidden) return;
  try {
    const key = asObject(await call("server_host_key", { serverHost: state.lastSetupRequest.serverHost }));
    if (key.known === true) return;
    state.offeredHostKey = key;
    $("done-host-key-type").textContent = asText(key.keyType);
    $("done-host-key-fingerprint").textContent = asText(key.fingerprint);
    $("done-host-key").hidden = false;
    $("done-trust").hidden = false;
  } catch {
    // No key to show (the server is off, say): "Try again" still says what is wrong.
  }
}

function retryButtons(disabled) {
  $("done-trust").disabled = disabled;
  $("done-retry-login").disabled = disabled;
}

async function trustServer() {
  if (!state.lastSetupRequest || !state.offeredHostKey) return;
  $("done-retry-error").textContent = "";
  retryButtons(true);
  try {
    await call("trust_server_host_key", {
      serverHost: state.lastSetupRequest.serverHost,
      fingerprint: asText(state.offeredHostKey.fingerprint),
    });
  } catch (reason) {
    $("done-retry-error").textContent = errorText(reason, t("Could not trust this server."));
    retryButtons(false);
    return;
  }
  $("done-host-key").hidden = true;
  $("done-trust").hidden = true;
  state.offeredHostKey = null;
  await retryLogin();
}

async function retryLogin() {
  if (!state.lastSetupRequest) return;
  const request = state.lastSetupRequest;
  $("done-retry-error").textContent = "";
  retryButtons(true);
  try {
    if (request.adminUser.trim() === "") {
      await call("check_server_connection", { serverHost: request.serverHost, serverUser: request.serverUser });
    } else {
      const login = await call("retry_server_login", { request });
      if (login !== null && typeof login === "object") showCredentials(login);
    }
  } catch (reason) {
    // The new warning, and the server's key if that is what stands in the way now.
    const message = errorText(reason, t("Could not reach the home server."));
    retryButtons(false);
    await offerRetry();
    $("done-retry-error").textContent = message;
    return;
  }
  retryButtons(false);
  state.doneWarnings = state.doneWarnings.filter((warning) => !retryOffered([warning.cause]));
  showDoneWarnings();
  $("done-retry").hidden = true;
}

// Opened with { setup, localOnly, request }: complete_setup's answer for the installation it
// made, whether the flow was local-only, and the request sent (what a retry sends again). The
// installation becomes the one the page works with. Answers once the folders are shown.
async function enterDone(params) {
  if (params === undefined) return;
  const result = asObject(params.setup);
  const flowIsLocal = params.localOnly === true;
  state.pendingUrl = asText(result.url);
  state.activeInstancePath = asText(result.instancePath);
  state.activePortalUrl = state.pendingUrl;
  state.activeLocalOnly = flowIsLocal;
  $("done-local-hint").hidden = !flowIsLocal;
  $("done-error").textContent = "";

  showCredentials(result.adminCredentials);
  const causes = asList(result.warningCauses);
  state.doneWarnings = asList(result.warnings).map((text, i) => ({ text: asText(text), cause: asText(causes[i]) }));
  showDoneWarnings();
  state.lastSetupRequest = flowIsLocal ? null : params.request;
  offerRetry();
  showOpenedFilesOutcome("");
  await showDoneFolders(state.activeInstancePath, flowIsLocal);
}

export function wireDone() {
  registerScreen("done", { enter: enterDone });
  on("done-open-installation", "click", () => openInstanceFolder("installation"));
  on("done-open-archive", "click", () => openInstanceFolder("archive"));
  on("done-open", "click", () => openPortal(state.pendingUrl));
  on("done-trust", "click", trustServer);
  on("done-retry-login", "click", retryLogin);
  on("done-imports", "click", () =>
    show("first-import", { instancePath: state.activeInstancePath, url: state.activePortalUrl }));
}
