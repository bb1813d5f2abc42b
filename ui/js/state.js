// What the page remembers between events, in one object. The screens' modules read and change
// it; nothing else keeps state of the page's own (the document keeps what it shows).

export const state = {
  // Where "Back" on the manual address and platform screens, and "Cancel" on the wizard's first
  // step, return to.
  previousScreen: "welcome",

  // The installation and portal the page works with, once chosen, set up or found.
  activeInstancePath: "",
  activePortalUrl: "",
  activeLocalOnly: false,
  // A local-only portal being started: { path, promise }, shared by clicks while it starts.
  localPortalStart: null,
  // The manual address that did not answer and may be saved anyway.
  unansweredUrl: "",
  // The saved address the start-up check was last about (its screens' buttons act on it).
  checkedUrl: "",

  // The setup wizard: the step shown (an index into the flow), which flow, the host's system.
  wizardStep: 0,
  localOnly: false,
  hostOs: "",
  // A running setup: its steps as the native side narrates them, the field a refusal names,
  // the timer that keeps the elapsed times current, and whether the user asked it to stop.
  setupBusy: false,
  setupCancelAsked: false,
  setupSteps: [],
  setupProblemField: "",
  setupTimer: 0,

  // The done screen: the portal to open, the warnings still shown ({text, cause}), what a
  // retry sends again, and the server key offered for trust.
  pendingUrl: "",
  doneWarnings: [],
  lastSetupRequest: null,
  offeredHostKey: null,

  // The import monitor: the poll's timer, the guard against starting the worker twice, the
  // screen "Back" returns to, what the polls saw (for desktop notifications), the notice
  // line's fade timers and how many worker starts are still unanswered.
  sinkTimer: 0,
  sinkStartRequested: false,
  monitorOpenedFrom: "",
  sinkWatch: null,
  noticeTimers: [],
  sinkStartsInFlight: 0,

  // Files the program was opened with: taken only once the start-up has decided what to show,
  // one taking at a time (asked again when more arrive meanwhile), and why they could not be
  // imported ("none", "several" or ""). With no installation yet ("none") they wait, in the
  // order the launches gave them, until a setup makes one or the user dismisses them.
  startupDecided: false,
  openedFilesTaking: null,
  openedFilesAgain: false,
  openFilesReason: "",
  openedFilesWaiting: { paths: [], tokens: [] },
};
