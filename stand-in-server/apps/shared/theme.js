// Follows the system's light or dark preference and shows who is signed in.
(function () {
  var root = document.documentElement;
  var dark = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)");
  function apply() { root.setAttribute("data-theme", dark && dark.matches ? "dark" : "light"); }
  apply();
  if (dark && dark.addEventListener) dark.addEventListener("change", apply);

  document.addEventListener("DOMContentLoaded", function () {
    var slot = document.querySelector("[data-user-info]");
    if (!slot || !window.fetch) return;
    fetch("/auth/api/user/info", { credentials: "same-origin" })
      .then(function (response) { return response.ok ? response.json() : null; })
      .then(function (info) {
        if (info && info.data) slot.textContent = info.data.display_name || info.data.username || "";
      })
      .catch(function () { /* not signed in, or no login service: leave the slot empty */ });
  });
})();
