// Turns the build time in the footer into "generated 5 minutes ago".
(function () {
  function describe(seconds) {
    if (seconds < 90) return "just now";
    var minutes = Math.round(seconds / 60);
    if (minutes < 90) return minutes + " minutes ago";
    var hours = Math.round(minutes / 60);
    if (hours < 36) return hours + " hours ago";
    return Math.round(hours / 24) + " days ago";
  }
  document.addEventListener("DOMContentLoaded", function () {
    var stamp = document.querySelector("[data-built-at]");
    if (!stamp) return;
    var built = Date.parse(stamp.getAttribute("data-built-at"));
    if (isNaN(built)) return;
    stamp.textContent = "Pages generated " + describe(Math.max(0, (Date.now() - built) / 1000));
  });
})();
