// The window answers the keyboard and the mouse as a desktop application's does, not as a web
// document: outside text fields, Ctrl+A selects nothing and a right click opens no menu of the
// engine's (reload, back, inspect are no commands of ours). The labels and buttons are not
// selectable text (the style sheet's user-select); the values a user may copy (addresses,
// paths, the login, error texts) are, and a right click on them keeps the engine's menu, whose
// Copy is what the user is after there.

// Fields whose text is the user's to select: text-like inputs and text boxes, and anything
// editable.
const TEXT_INPUT = /^(text|url|email|password|search|tel|number)$/;

function isTextField(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  if (target.tagName === "TEXTAREA") return true;
  return target.tagName === "INPUT" && TEXT_INPUT.test(target.type);
}

// Whether the style sheet lets the text under the pointer be selected.
function isSelectableText(target) {
  const element = target instanceof Element ? target : target?.parentElement;
  if (!element) return false;
  const style = getComputedStyle(element);
  const selectable = style.webkitUserSelect || style.userSelect;
  return selectable !== undefined && selectable !== "none";
}

export function wireDesktopInput() {
  document.addEventListener("keydown", (event) => {
    const selectAll = (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey &&
      (event.key === "a" || event.key === "A");
    if (selectAll && !isTextField(event.target)) event.preventDefault();
  });
  document.addEventListener("contextmenu", (event) => {
    if (isTextField(event.target) || isSelectableText(event.target)) return;
    event.preventDefault();
  });
}
