/* Tessaro: old browsers (before Internet Explorer 9) lack the media queries that the
   responsive navigation bar needs, so it is turned into a plain horizontal menu.
   Plain DOM calls only: it runs with or without jQuery. */
(function () {
  var nav = document.getElementById("nav");
  if (!nav) return;

  function hasClass(el, c) {
    return (" " + el.className + " ").indexOf(" " + c + " ") >= 0;
  }
  function removeClass(el, names) {
    var parts = el.className.split(/\s+/), keep = [], i, j, drop;
    for (i = 0; i < parts.length; i++) {
      drop = parts[i] === "";
      for (j = 0; j < names.length && !drop; j++) {
        if (parts[i] === names[j]) drop = true;
      }
      if (!drop) keep.push(parts[i]);
    }
    el.className = keep.join(" ");
  }
  function addClass(el, c) {
    if (!hasClass(el, c)) el.className = el.className ? el.className + " " + c : c;
  }
  function byClass(root, tag, c) {
    var all = root.getElementsByTagName(tag), i;
    for (i = 0; i < all.length; i++) {
      if (hasClass(all[i], c)) return all[i];
    }
    return null;
  }

  var list = byClass(nav, "ul", "navbar-nav");
  var brand = byClass(nav, "a", "navbar-brand");
  var header = byClass(nav, "div", "navbar-header");
  var collapse = byClass(nav, "div", "navbar-collapse");
  var toggle = byClass(nav, "button", "navbar-toggle");

  removeClass(nav, ["navbar", "navbar-inverse"]);
  addClass(nav, "menu");
  addClass(nav, "menu-z");
  if (collapse) removeClass(collapse, ["navbar-collapse", "collapse", "in"]);
  if (list) removeClass(list, ["nav", "navbar-nav"]);
  if (toggle && toggle.parentNode) toggle.parentNode.removeChild(toggle);

  if (brand && list) {
    removeClass(brand, ["navbar-brand"]);
    addClass(brand, "menu-brand");
    var item = document.createElement("li");
    item.appendChild(brand);
    list.insertBefore(item, list.firstChild);
  }
  if (header && header.parentNode) header.parentNode.removeChild(header);
})();
