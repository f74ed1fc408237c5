// The HTML report's style sheet and script. The script reads the page's JSON blob and draws the
// timeline and the table of every test; only the rows in view are in the document, so a run of
// a hundred thousand tests opens as fast as a small one. Text from the run reaches the document
// through textContent alone. The filter and the order are kept in the address's fragment
// (#outcome=1&q=name&sort=duration&dir=-1), so a view can be shared or opened directly.
#include "runner/formats/html_assets.hpp"

namespace kestro::runner {

// Holds the page's look and behaviour as two raw strings that the page writers copy unchanged
// between their style and script tags. The two share sizes and class names: --row (24px) must
// equal ROW, the 18px label height and background stripes must equal LANE, and o0 to o3 colour
// both pills and timeline bars by outcome code. The script runs once, at the end of the page. It
// parses the blob, reads the fragment and draws the timeline; update() then rebuilds the filtered,
// sorted view and draw() fills in the rows near the scroll position. Later input changes the
// shared state and calls update() again.
const std::string_view html_style = R"css(
:root{--bg:#f6f7f9;--fg:#1d2430;--muted:#667085;--line:#e3e6eb;--card:#fff;
--p:#2f9e5b;--f:#d9473f;--i:#c29a2c;--m:#3b78d8;--row:24px}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif}
header{background:#1d2430;color:#f1f3f6;padding:18px 28px 16px}
h1{margin:0 0 12px;font-size:20px;font-weight:600;display:flex;gap:10px;align-items:center;flex-wrap:wrap}
h2{font-size:15px;margin:0 0 10px;font-weight:600}
.badge{font-size:13px;font-weight:700;letter-spacing:.04em;padding:3px 10px;border-radius:4px}
.badge.good{background:var(--p)}.badge.bad{background:var(--f)}.badge.warn{background:var(--i);color:#1d2430}
.counts{display:flex;gap:10px;flex-wrap:wrap;margin-bottom:12px}
.count{background:#2a3342;border-radius:6px;padding:6px 14px;min-width:92px;color:#c5ccd6;font-size:12px;border-left:4px solid #4a5566}
.count b{display:block;font-size:22px;color:#fff;font-weight:600}
.count.passed{border-color:var(--p)}.count.failed{border-color:var(--f)}.count.ignored{border-color:var(--i)}.count.measured{border-color:var(--m)}
.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 16px;margin:0;font-size:13px}
.facts dt{color:#98a2b3}.facts dd{margin:0;word-break:break-all}
code,pre,.mono{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,monospace;font-size:12.5px}
main{padding:18px 28px 40px;display:flex;flex-direction:column;gap:18px}
section{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:14px 16px}
.note{margin:12px 28px 0;padding:8px 12px;background:#fff7e0;border:1px solid #f0d890;border-radius:6px}
.hint{color:var(--muted);margin:-4px 0 8px;font-size:12.5px}
details{border-top:1px solid var(--line);padding:6px 0}
details:first-of-type{border-top:0}
summary{cursor:pointer}
summary .name,.c-name{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,monospace;font-size:12.5px}
pre{margin:6px 0 2px;padding:8px 10px;background:#f3f4f6;border-radius:6px;white-space:pre-wrap;word-break:break-all;max-height:420px;overflow:auto}
pre.message{background:#fdeceb;color:#8a1f1a}
.pill{display:inline-block;min-width:64px;text-align:center;font-size:11.5px;font-weight:600;padding:0 6px;border-radius:10px;color:#fff}
.o0{background:var(--p);fill:var(--p)}.o1{background:var(--f);fill:var(--f)}.o2{background:var(--i);fill:var(--i)}.o3{background:var(--m);fill:var(--m)}
.controls{display:flex;gap:10px;align-items:center;margin-bottom:8px;flex-wrap:wrap}
.controls input,.controls select{font:inherit;padding:4px 8px;border:1px solid #c9ced6;border-radius:5px;background:#fff}
.controls input{width:280px}
#shown{color:var(--muted)}
.thead,.tr{display:grid;grid-template-columns:1fr 92px 110px 64px;gap:10px;align-items:center;padding:0 8px}
.thead{font-weight:600;border-bottom:1px solid var(--line);height:30px}
.thead span{cursor:pointer;user-select:none}.thead span.sorted::after{content:" \25B4"}.thead span.sorted.down::after{content:" \25BE"}
.tbody{overflow:auto;max-height:62vh;position:relative}
.tr{height:var(--row);border-bottom:1px solid #f0f1f4}
.tr:hover{background:#f5f8ff}.tr.hl{background:#fff3c4}
.c-name{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.c-name.link{color:#1f5fbf;cursor:pointer;text-decoration:underline dotted}
.c-dur,.c-slot{text-align:right;font-variant-numeric:tabular-nums}
.tl{display:grid;grid-template-columns:max-content 1fr;gap:0 10px;align-items:start}
.lanes div{height:18px;line-height:18px;font-size:11.5px;color:var(--muted);text-align:right}
#tl{display:block;background:repeating-linear-gradient(#f7f8fa 0 18px,#fff 18px 36px);cursor:pointer}
#hover{fill:#1d2430;opacity:.25;pointer-events:none}
.axis{position:relative;height:18px;font-size:11px;color:var(--muted);grid-column:2}
.axis span{position:absolute;transform:translateX(-50%);white-space:nowrap}.axis span:first-child{transform:none}.axis span:last-child{transform:translateX(-100%)}
#tip{position:fixed;pointer-events:none;background:#1d2430;color:#fff;padding:6px 9px;border-radius:5px;font-size:12px;max-width:520px;box-shadow:0 2px 8px #0004;z-index:5}
#tip b{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,monospace;font-weight:600;word-break:break-all}
.bench{display:flex;flex-direction:column;gap:4px}
.brow{display:grid;grid-template-columns:minmax(160px,max-content) 1fr max-content;gap:12px;align-items:center}
.bname{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,monospace;font-size:12.5px}
.btrack{position:relative;height:16px;background:#f0f2f5;border-radius:3px}
.bbar{position:absolute;left:0;top:0;bottom:0;background:var(--m);border-radius:3px;opacity:.85}
.bspread{position:absolute;top:7px;height:2px;background:#1d2430;border-left:2px solid #1d2430;border-right:2px solid #1d2430;min-width:2px;box-sizing:content-box;margin-top:-1px;height:2px}
.bval{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,monospace;font-size:12px;color:var(--muted)}
)css";

// Each test is an array: name, outcome, slot, start, end and sometimes a detail number, which
// leads to the element with id "d-" plus that number. The orders end in a tie-break by index, so
// equal names keep a stable place. draw() pads the visible rows: scrolled to 2400px with a 600px
// body, row 100 is on top and rows 60 to 204 are built. The timeline gives each bar at least wall
// / width microseconds, about one pixel, and adds lanes if a slot exceeds data.slots. goTo()
// clears a hiding filter first, since the scroll offset needs the test's place in view.
const std::string_view html_script = R"js(
(function () {
"use strict";
var data = JSON.parse(document.getElementById("kestro-data").textContent);
var tests = data.tests, n = tests.length, ROW = 24, LANE = 18;
// Names are shown as the page's static text shows bytes: terminal escapes dropped, other
// controls but the tab as U+FFFD.
for (var c = 0; c < n; c++) {
  if (/[\u0000-\u0008\u000a-\u001f\u007f]/.test(tests[c][0])) tests[c][0] = tests[c][0].replace(/\u001b\[[0-?]*[ -\/]*[@-~]/g, "").replace(/[\u0000-\u0008\u000a-\u001f\u007f]/g, "\ufffd");
}
var WORDS = ["passed", "failed", "ignored", "measured"], RANK = [1, 0, 2, 3];
var state = {q: "", outcome: "", sort: "", dir: 1};
var view = [], highlighted = -1;
function $(id) { return document.getElementById(id); }
function el(tag, cls, text) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function span(t) { return t[4] - t[3]; }
function time(us) {
  if (us < 1000) return us + " \u00b5s";
  if (us < 1e6) return (us / 1000).toFixed(us < 1e4 ? 2 : 1) + " ms";
  return (us / 1e6).toFixed(us < 1e7 ? 3 : 1) + " s";
}
function byName(a, b) { var x = tests[a][0], y = tests[b][0]; return x < y ? -1 : x > y ? 1 : a - b; }
var ORDERS = {
  "": function (a, b) { return RANK[tests[a][1]] - RANK[tests[b][1]] || byName(a, b); },
  name: byName,
  outcome: function (a, b) { return RANK[tests[a][1]] - RANK[tests[b][1]] || byName(a, b); },
  duration: function (a, b) { return span(tests[a]) - span(tests[b]) || byName(a, b); },
  slot: function (a, b) { return tests[a][2] - tests[b][2] || tests[a][3] - tests[b][3] || a - b; }
};

function readFragment() {
  location.hash.replace(/^#/, "").split("&").forEach(function (pair) {
    var at = pair.indexOf("=");
    if (at < 0) return;
    var key = pair.slice(0, at), value = decodeURIComponent(pair.slice(at + 1));
    if (key === "q") state.q = value;
    else if (key === "outcome" && /^[0-3]?$/.test(value)) state.outcome = value;
    else if (key === "sort" && ORDERS.hasOwnProperty(value)) state.sort = value;
    else if (key === "dir") state.dir = value === "-1" ? -1 : 1;
  });
}
function writeFragment() {
  var parts = [];
  if (state.outcome) parts.push("outcome=" + state.outcome);
  if (state.q) parts.push("q=" + encodeURIComponent(state.q));
  if (state.sort) parts.push("sort=" + state.sort);
  if (state.dir < 0) parts.push("dir=-1");
  try { history.replaceState(null, "", parts.length ? "#" + parts.join("&") : location.pathname + location.search); } catch (e) {}
}

// The table: a header, and a scrolled body holding only the rows in view.
var table = $("table"), head = el("div", "thead"), body = el("div", "tbody");
var spacer = el("div"), rows = el("div");
spacer.style.position = "relative"; rows.style.position = "absolute"; rows.style.left = rows.style.right = "0";
spacer.appendChild(rows); body.appendChild(spacer);
var COLUMNS = [["name", "name"], ["outcome", "outcome"], ["duration", "duration"], ["slot", data.processes ? "process" : "thread"]];
COLUMNS.forEach(function (c) {
  var h = el("span", "", c[1]);
  h.dataset.sort = c[0];
  h.addEventListener("click", function () {
    if (state.sort === c[0]) state.dir = -state.dir; else { state.sort = c[0]; state.dir = c[0] === "duration" ? -1 : 1; }
    update();
  });
  head.appendChild(h);
});
table.appendChild(head); table.appendChild(body);

function update() {
  var q = state.q.toLowerCase(), o = state.outcome === "" ? -1 : +state.outcome;
  view = [];
  for (var i = 0; i < n; i++) {
    var t = tests[i];
    if ((o < 0 || t[1] === o) && (!q || t[0].toLowerCase().indexOf(q) >= 0)) view.push(i);
  }
  var order = ORDERS[state.sort], dir = state.dir;
  view.sort(function (a, b) { return dir * order(a, b); });
  $("filter").value = state.q;
  $("outcome").value = state.outcome;
  Array.prototype.forEach.call(head.children, function (h) {
    h.className = h.dataset.sort === state.sort ? (state.dir < 0 ? "sorted down" : "sorted") : "";
  });
  $("shown").textContent = view.length === n ? n + " tests" : view.length + " of " + n + " tests";
  spacer.style.height = view.length * ROW + "px";
  writeFragment();
  draw();
}
function draw() {
  var first = Math.max(0, Math.floor(body.scrollTop / ROW) - 40);
  var last = Math.min(view.length, first + Math.ceil((body.clientHeight || 600) / ROW) + 120);
  rows.style.top = first * ROW + "px";
  rows.textContent = "";
  for (var k = first; k < last; k++) {
    var i = view[k], t = tests[i], r = el("div", "tr" + (i === highlighted ? " hl" : ""));
    r.dataset.i = i;
    var name = el("span", "c-name" + (t.length > 5 ? " link" : ""), t[0]);
    name.title = t[0];
    if (t.length > 5) name.dataset.detail = t[5];
    var pill = el("span", "pill o" + t[1], WORDS[t[1]]), cell = el("span", "c-out");
    cell.appendChild(pill);
    r.appendChild(name); r.appendChild(cell);
    r.appendChild(el("span", "c-dur", time(span(t))));
    r.appendChild(el("span", "c-slot", String(t[2])));
    rows.appendChild(r);
  }
}
body.addEventListener("scroll", function () { requestAnimationFrame(draw); });
rows.addEventListener("click", function (e) {
  var d = e.target.dataset && e.target.dataset.detail;
  if (d === undefined) return;
  var details = $("d-" + d);
  if (details) { details.open = true; details.scrollIntoView({block: "start"}); }
});
$("filter").addEventListener("input", function (e) { state.q = e.target.value; update(); });
$("outcome").addEventListener("change", function (e) { state.outcome = e.target.value; update(); });

// Goes to a test's row, showing every test again if the filter hides it.
function goTo(i) {
  if (view.indexOf(i) < 0) { state.q = ""; state.outcome = ""; update(); }
  highlighted = i;
  body.scrollTop = Math.max(0, view.indexOf(i) * ROW - body.clientHeight / 2);
  draw();
  $("tests").scrollIntoView({block: "start"});
}

// The timeline: a lane per slot, a bar per test from its start to its end. Each lane is one path
// per outcome, a subpath per bar, whatever the number of tests (a hundred thousand elements would
// take seconds to lay out); each path's data-i lists its bars' tests in order. The pointer finds
// its bar by the lane's tests in start order.
function timeline() {
  var lanes = data.slots, wall = data.wall, longest = -1, busy = 0, i, s;
  for (i = 0; i < n; i++) {
    var t = tests[i];
    if (t[2] + 1 > lanes) lanes = t[2] + 1;
    if (t[4] > wall) wall = t[4];
    if (longest < 0 || span(t) > span(tests[longest])) longest = i;
    busy += span(t);
  }
  wall = Math.max(wall, 1);
  var box = $("timeline"), width = Math.max(box.clientWidth - 90, 200);
  var least = wall / width, height = lanes * LANE, word = data.processes ? "process " : "thread ";
  var byLane = [];
  for (s = 0; s < lanes; s++) byLane.push([]);
  for (i = 0; i < n; i++) byLane[tests[i][2]].push(i);
  var svg = ['<svg id="tl" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + wall + " " + height +
             '" preserveAspectRatio="none" width="100%" height="' + height + '">'];
  for (s = 0; s < lanes; s++) {
    var lane = byLane[s];
    lane.sort(function (a, b) { return tests[a][3] - tests[b][3] || a - b; });
    svg.push('<g class="lane" data-slot="' + s + '">');
    for (var o = 0; o < 4; o++) {
      var d = [], ids = [];
      lane.forEach(function (i) {
        var t = tests[i];
        if (t[1] !== o) return;
        var w = Math.max(span(t), least);
        d.push("M" + t[3] + " " + (s * LANE + 2) + "h" + w + "v" + (LANE - 4) + "h" + -w + "z");
        ids.push(i);
      });
      if (ids.length) svg.push('<path class="o' + o + '" data-i="' + ids.join(" ") + '" d="' + d.join("") + '"/>');
    }
    svg.push("</g>");
  }
  svg.push('<rect id="hover" x="0" y="0" width="0" height="0"/></svg>');
  var labels = ['<div class="lanes">'];
  for (s = 0; s < lanes; s++) labels.push("<div>" + word + s + "</div>");
  labels.push("</div>");
  var axis = ['<div class="axis">'];
  for (var k = 0; k <= 4; k++) axis.push('<span style="left:' + (k * 25) + '%">' + time(Math.round(wall * k / 4)) + "</span>");
  axis.push("</div>");
  box.className = "tl";
  box.innerHTML = labels.join("") + "<div>" + svg.join("") + "</div>" + axis.join("");
  if (longest >= 0) {
    $("timeline-note").textContent = "Longest: " + tests[longest][0] + " (" + time(span(tests[longest])) + "); the " +
      lanes + " " + (data.processes ? "processes" : "threads") + " were busy " +
      Math.round(100 * busy / (wall * lanes)) + "% of the wall time.";
  }
  var tl = $("tl"), tip = $("tip"), hover = $("hover");
  // The test under the pointer: the last of its lane to start before it, or a bar within 3 pixels.
  function under(e) {
    var box = tl.getBoundingClientRect();
    var lane = byLane[Math.floor((e.clientY - box.top) / LANE)];
    if (!lane || !lane.length) return -1;
    var perPixel = wall / box.width, at = (e.clientX - box.left) * perPixel;
    var lo = 0, hi = lane.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (tests[lane[mid]][3] <= at) lo = mid; else hi = mid - 1;
    }
    var best = -1, gap = 3 * perPixel;
    for (var j = Math.max(0, lo - 1); j <= Math.min(lane.length - 1, lo + 1); j++) {
      var t = tests[lane[j]], end = Math.max(t[4], t[3] + least);
      var off = at < t[3] ? t[3] - at : at > end ? at - end : 0;
      if (off <= gap) { best = lane[j]; gap = off; }
    }
    return best;
  }
  tl.addEventListener("mousemove", function (e) {
    var i = under(e);
    if (i < 0) { tip.hidden = true; hover.setAttribute("width", 0); return; }
    var t = tests[i];
    hover.setAttribute("x", t[3]); hover.setAttribute("y", t[2] * LANE);
    hover.setAttribute("width", Math.max(span(t), least)); hover.setAttribute("height", LANE);
    tip.textContent = "";
    tip.appendChild(el("b", "", t[0]));
    tip.appendChild(el("div", "", WORDS[t[1]] + " \u00b7 " + word + t[2]));
    tip.appendChild(el("div", "", time(t[3]) + " \u2192 " + time(t[4]) + " (" + time(span(t)) + ")"));
    tip.hidden = false;
    tip.style.left = Math.min(e.clientX + 14, innerWidth - tip.offsetWidth - 8) + "px";
    tip.style.top = (e.clientY + 16) + "px";
  });
  tl.addEventListener("mouseleave", function () { tip.hidden = true; hover.setAttribute("width", 0); });
  tl.addEventListener("click", function (e) {
    var i = under(e);
    if (i >= 0) goTo(i);
  });
}

readFragment();
timeline();
update();
addEventListener("hashchange", function () { readFragment(); update(); });
})();
)js";

}  // namespace kestro::runner
