// "Recent imports" on the import monitor: the installation's last batches from the import
// record, each a line that opens onto its files. Asked for when the monitor opens and after
// each import the page made; kept across runs by the record itself.

import { call } from "../../bridge.js";
import { $, element, setText } from "../../dom.js";
import { t } from "../../i18n.js";
import { state } from "../../state.js";
import {
  historyCountsText,
  historyFileGroups,
  historySourceText,
  historyStateText,
  historyTimeText,
  unnamedFilesText,
} from "../../text/history.js";
import { asList, asObject, asText } from "../../text/values.js";

// What the list shows, as JSON text (an unchanged history draws nothing), and the batches the
// user opened, which stay open when the list is drawn again.
const shown = { text: "", open: new Set() };

export async function refreshHistory() {
  const instancePath = state.activeInstancePath;
  if (!instancePath) return;
  let batches;
  try {
    batches = asList(await call("import_history", { instancePath }));
  } catch (reason) {
    // The history is news, not the monitor's work: its line says so and the rest goes on.
    setText($("sink-history-error"), typeof reason === "string" ? reason : t("Could not read the import history."));
    return;
  }
  if (instancePath !== state.activeInstancePath) return;
  setText($("sink-history-error"), "");
  renderHistory(batches);
}

function batchItem(entry) {
  const batch = asObject(entry);
  const id = asText(batch.id);
  const item = element("li", "history-batch");
  item.dataset.state = asText(batch.state);
  const details = element("details");
  details.open = shown.open.has(id);
  details.addEventListener("toggle", () => {
    if (details.open) shown.open.add(id);
    else shown.open.delete(id);
  });
  const summary = element("summary");
  summary.append(
    element("span", "history-when", historyTimeText(batch.started)),
    element("span", "history-source", historySourceText(batch)),
    element("span", "history-counts", historyCountsText(batch)),
  );
  // How a batch that did not finish ended stays in view with the line, open or not.
  const ending = historyStateText(batch);
  if (ending) summary.append(element("span", "history-state", ending));
  details.append(summary);
  for (const group of historyFileGroups(batch)) {
    const box = element("div", "history-files");
    box.append(element("h3", "", group.title));
    const list = element("ul");
    list.append(...group.lines.map((line) => element("li", "", line)));
    if (group.unnamed > 0) list.append(element("li", "history-unnamed", unnamedFilesText(group.unnamed)));
    box.append(list);
    details.append(box);
  }
  item.append(details);
  return item;
}

export function renderHistory(batches) {
  const text = JSON.stringify(batches);
  if (text === shown.text) return;
  shown.text = text;
  $("sink-history-list").replaceChildren(...batches.map(batchItem));
  $("sink-history-empty").hidden = batches.length > 0;
}
