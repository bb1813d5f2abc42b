// The installations found on this computer: what each one's card offers, and the one a start
// opens without asking. Nothing here touches the document.

import { asList, asObject, asText } from "./values.js";

export function instanceActionText(instance) {
  const i = asObject(instance);
  if (i.localOnly === true) return "Open on this computer";
  if (i.configured === true) return "Open " + asText(i.siteUrl);
  return "Finish setup for this installation";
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
