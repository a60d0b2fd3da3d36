{{%AUTOESCAPE context="JAVASCRIPT"}}// The search of the status site: every package, maintainer section and
// release with its page. Loaded with a script element, so that it works
// from file:// too, where a page may not fetch a data file.
(function () {
  "use strict";
  var index = [
{{#ITEM}}    ["{{NAME}}", "{{KIND}}", "{{URL}}"],
{{/ITEM}}  ];
  var shown = 20;
  var box = document.getElementById("search-box");
  var input = document.getElementById("search-input");
  var results = document.getElementById("search-results");
  if (!box || !input || !results) return;
  box.hidden = false;

  function matches(query) {
    var q = query.trim().toLowerCase();
    if (q === "") return [];
    var exact = [], starts = [], within = [];
    for (var i = 0; i < index.length; i++) {
      var name = index[i][0].toLowerCase();
      if (name === q) exact.push(index[i]);
      else if (name.indexOf(q) === 0) starts.push(index[i]);
      else if (name.indexOf(q) > 0) within.push(index[i]);
    }
    return exact.concat(starts, within);
  }

  function show() {
    var found = matches(input.value);
    while (results.firstChild) results.removeChild(results.firstChild);
    for (var i = 0; i < found.length && i < shown; i++) {
      var item = document.createElement("li");
      var link = document.createElement("a");
      link.href = found[i][2];
      link.textContent = found[i][0];
      item.appendChild(link);
      item.appendChild(document.createTextNode(" (" + found[i][1] + ")"));
      results.appendChild(item);
    }
    if (found.length > shown) {
      var more = document.createElement("li");
      more.textContent = "and " + (found.length - shown) + " more";
      results.appendChild(more);
    }
  }

  input.addEventListener("input", show);
  box.addEventListener("submit", function (event) {
    event.preventDefault();
    var found = matches(input.value);
    if (found.length > 0) window.location.href = found[0][2];
  });
})();
