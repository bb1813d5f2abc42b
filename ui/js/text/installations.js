// The installations found on this computer: what each one's card offers, and the one a start
// opens without asking. Nothing here touches the document.

import { t } from "../i18n.js";
import { asList, asObject, asText } from "./values.js";

export function instanceActionText(instance) {
  const i = asObject(instance);
  if (i.localOnly === true) return t("Open on this computer");
  // TRANSLATORS: an installation's card; {address} is its portal's web address.
  if (i.configured === true) return t("Open {address}", { address: asText(i.siteUrl) });
  return t("Finish setup for this installation");
}

// The installation a start opens without asking: the one last set up here (named by the
// instance pointer) while it is still configured, or the only one there is, when configured.
// Null when the user has to choose.
export function rememberedInstance(instances) {
  const list = asList(instances).map(asObject);
  const current = list.find((instance) => instance.current === true && instance.configured === true);
  if (current) return current;
  return list.length === 1 && list[0].configured === true ? list[0] : null;
}
