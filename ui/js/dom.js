// Small helpers over the document that every screen uses.

export const $ = (id) => document.getElementById(id);

// A new element of `tag` with its class and, when given, its text.
export function element(tag, className = "", text = undefined) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

export function on(id, type, handler) {
  $(id).addEventListener(type, handler);
}

// Polls rewrite the same texts every second; writing only real changes keeps
// live regions and alerts from announcing an unchanged line again and again.
export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// The text as it stands, with each "--" kept on one line.
export function setTextKeepingDashes(target, text) {
  const parts = text.split("--");
  const nodes = [];
  parts.forEach((part, i) => {
    if (i > 0) nodes.push(element("span", "nobreak", "--"));
    if (part) nodes.push(document.createTextNode(part));
  });
  target.replaceChildren(...nodes);
}

// A validation message in view, its field focused and marked invalid until it is edited.
export function flagInvalid(field, line, message) {
  setTextKeepingDashes(line, message);
  if (field) {
    field.setAttribute("aria-invalid", "true");
    field.focus({ preventScroll: true });
  }
  // The field first, then the message (below it, or under the footer): at a small size the
  // message is what must not stay out of sight.
  field?.scrollIntoView({ block: "nearest" });
  line.scrollIntoView({ block: "nearest" });
}

export function clearInvalid(root) {
  for (const field of Array.from(root.getElementsByTagName("*")).filter((el) => el.hasAttribute("aria-invalid"))) field.removeAttribute("aria-invalid");
}
