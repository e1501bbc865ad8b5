#pragma once

namespace vantrel::tools {

// The dashboard's one page. It loads chart.js from the dashboard itself and listens to /events
// (Server-Sent Events), one JSON document per second:
//   {"components":[{"address","instance","state"}], "connectors":[top's rows],
//   "history":{KEY:[[t,rate,p99]]},
//    "path":{"port","points":[[x,y,theta]]}}
// The DOM carries what a test checks: every graph node a <g class="node" data-instance=...>, every
// chart a canvas with data-points, the path canvas with data-points. "/?events=N" stops listening
// after N updates, so that a headless browser's page settles.
inline const char* const kDashboardPage = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>mwctl dashboard</title>
<style>
body { font-family: sans-serif; margin: 12px; background: #fafafa; color: #222; }
h1 { font-size: 18px; margin: 0 0 8px 0; } h2 { font-size: 14px; margin: 12px 0 4px 0; }
#status { font-size: 12px; color: #666; }
#graph { background: #fff; border: 1px solid #ddd; }
.node rect { fill: #eef; stroke: #446; } .node text { font-size: 12px; }
.node.error rect { fill: #fdd; stroke: #a00; } .node.unreachable rect { fill: #ddd; stroke: #888; }
.edge { stroke-width: 2; fill: none; } .edge.flowing { stroke: #2a2; } .edge.idle { stroke: #999; }
.edge.failing { stroke: #d22; }
.edgelabel { font-size: 11px; fill: #333; paint-order: stroke; stroke: #fafafa; stroke-width: 4px; }
#charts { display: flex; flex-wrap: wrap; gap: 8px; }
.chart { width: 380px; height: 200px; background: #fff; border: 1px solid #ddd; padding: 4px; }
.chart .title { font-size: 11px; }
#path { background: #fff; border: 1px solid #ddd; }
</style>
<script src="/chart.js"></script></head>
<body>
<h1>mwctl dashboard</h1><div id="status">connecting…</div>
<h2>Components and connectors (edge: rate Hz, call p99 µs; colour: health)</h2>
<svg id="graph" width="1000" height="300"></svg>
<h2>Per connector, last minute: rate (Hz) and call latency p99 (µs)</h2>
<div id="charts"></div>
<h2 id="pathtitle">Odometry path on the hub's in-port (x, y; the arrow is the heading)</h2>
<canvas id="path" width="600" height="300" data-points="0"></canvas>
<script>
"use strict";
const svgNS = "http://www.w3.org/2000/svg";
const charts = {};
function el(tag, attrs, text) {
  const e = document.createElementNS(svgNS, tag);
  for (const k in attrs) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}
function componentOf(label) { const i = label.lastIndexOf("."); return i < 0 ? label : label.substring(0, i); }
function drawGraph(doc) {
  const svg = document.getElementById("graph");
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  // Columns in the order samples flow: a component fed by nobody first.
  const names = doc.components.map(c => c.label);
  const depth = {}; names.forEach(n => depth[n] = 0);
  for (let pass = 0; pass < names.length; ++pass)
    doc.connectors.forEach(r => { const f = componentOf(r.from), t = componentOf(r.to);
      if (t in depth && f in depth && depth[t] < depth[f] + 1) depth[t] = depth[f] + 1; });
  const columns = {}; names.forEach(n => (columns[depth[n]] = columns[depth[n]] || []).push(n));
  const pos = {};
  // Columns 420 px apart leave 200 px between boxes for the edges' labels.
  Object.keys(columns).forEach(d => columns[d].forEach((n, i) => pos[n] = { x: 20 + d * 420, y: 20 + i * 60 }));
  const height = Math.max(120, ...Object.values(pos).map(p => p.y + 60));
  const width = Math.max(900, ...Object.values(pos).map(p => p.x + 240));
  svg.setAttribute("height", height); svg.setAttribute("width", width);
  const labels = [];
  doc.connectors.forEach(r => {
    const a = pos[componentOf(r.from)], b = pos[componentOf(r.to)];
    if (!a || !b) return;
    const health = r.health.startsWith("failing") ? "failing" : (r.health === "flowing" ? "flowing" : "idle");
    const x1 = a.x + 220, y1 = a.y + 18, x2 = b.x, y2 = b.y + 18;
    svg.appendChild(el("path", { d: `M${x1},${y1} C${x1 + 50},${y1} ${x2 - 50},${y2} ${x2},${y2}`,
                                 class: "edge " + health, "data-from": r.from, "data-to": r.to }));
    // Near the receiving end, where the edges of one sender have spread apart, and drawn after the
    // boxes, on a halo of the background, so that neither a box nor another edge hides it.
    labels.push(el("text", { x: x2 - 100, y: y2 - 5, class: "edgelabel", "text-anchor": "middle" },
                   `${r.sent_per_s.toFixed(0)} Hz, p99 ${r.calls > 0 ? r.call_p99_us.toFixed(0) : "-"} µs`));
  });
  doc.components.forEach(c => {
    const p = pos[c.label]; if (!p) return;
    const g = el("g", { class: "node " + c.state.toLowerCase(), "data-instance": c.instance, "data-label": c.label });
    g.appendChild(el("rect", { x: p.x, y: p.y, width: 220, height: 36, rx: 6 }));
    g.appendChild(el("text", { x: p.x + 8, y: p.y + 15 }, c.label));
    g.appendChild(el("text", { x: p.x + 8, y: p.y + 30 }, c.state));
    svg.appendChild(g);
  });
  labels.forEach(l => svg.appendChild(l));
}
function drawCharts(doc) {
  const box = document.getElementById("charts");
  for (const key in doc.history) {
    const points = doc.history[key];
    let c = charts[key];
    if (!c) {
      const div = document.createElement("div"); div.className = "chart";
      const title = document.createElement("div"); title.className = "title"; title.textContent = key;
      const canvas = document.createElement("canvas"); canvas.className = "connector-chart";
      canvas.setAttribute("data-connector", key);
      div.appendChild(title); div.appendChild(canvas); box.appendChild(div);
      const chart = window.Chart ? new Chart(canvas, {
        type: "line",
        data: { labels: [], datasets: [
          { label: "rate Hz", data: [], yAxisID: "rate", borderColor: "#26a", pointRadius: 0 },
          { label: "p99 µs", data: [], yAxisID: "lat", borderColor: "#d62", pointRadius: 0 }] },
        options: { animation: false, responsive: true, maintainAspectRatio: false,
                   scales: { rate: { position: "left" }, lat: { position: "right" } } } }) : null;
      c = charts[key] = { canvas, chart };
    }
    c.canvas.setAttribute("data-points", String(points.length));
    if (c.chart) {
      c.chart.data.labels = points.map(p => String(Math.round(p[0])) + " s");
      c.chart.data.datasets[0].data = points.map(p => p[1]);
      c.chart.data.datasets[1].data = points.map(p => p[2]);
      c.chart.update();
    }
  }
}
// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `parts` parts.
function niceStep(range, parts) {
  const raw = range / parts, power = Math.pow(10, Math.floor(Math.log10(raw))), f = raw / power;
  return power * (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10);
}
function tickText(v, step) { return Math.abs(v) < step / 2 ? "0" : v.toFixed(Math.max(0, -Math.floor(Math.log10(step)))); }
function drawPath(doc) {
  const canvas = document.getElementById("path");
  const ctx = canvas.getContext("2d");
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  const pts = (doc.path && doc.path.points) || [];
  canvas.setAttribute("data-points", String(pts.length));
  if (doc.path && doc.path.port) document.getElementById("pathtitle").textContent =
      "Odometry path on " + doc.path.port + " (x, y in m; the arrow is the heading)" + (doc.path.why ? " - " + doc.path.why : "");
  if (pts.length === 0) return;
  let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
  pts.forEach(p => { minX = Math.min(minX, p[0]); maxX = Math.max(maxX, p[0]); minY = Math.min(minY, p[1]); maxY = Math.max(maxY, p[1]); });
  // One scale for both axes, so that the path keeps its shape; margins for the axes' numbers.
  const left = 56, right = 12, top = 12, bottom = 34;
  const plotW = canvas.width - left - right, plotH = canvas.height - top - bottom;
  const span = Math.max((maxX - minX) / plotW, (maxY - minY) / plotH, 1e-6 / plotW);
  const cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  const x0 = cx - span * plotW / 2, y0 = cy - span * plotH / 2;
  const sx = x => left + (x - x0) / span, sy = y => top + plotH - (y - y0) / span;
  const step = niceStep(span * Math.max(plotW, plotH), 8);
  ctx.font = "11px sans-serif"; ctx.fillStyle = "#555"; ctx.strokeStyle = "#eee"; ctx.lineWidth = 1;
  let ticks = 0;
  ctx.textAlign = "center"; ctx.textBaseline = "top";
  for (let v = Math.ceil(x0 / step) * step; v <= x0 + span * plotW; v += step, ++ticks) {
    ctx.beginPath(); ctx.moveTo(sx(v), top); ctx.lineTo(sx(v), top + plotH); ctx.stroke();
    ctx.fillText(tickText(v, step), sx(v), top + plotH + 4);
  }
  ctx.textAlign = "right"; ctx.textBaseline = "middle";
  for (let v = Math.ceil(y0 / step) * step; v <= y0 + span * plotH; v += step, ++ticks) {
    ctx.beginPath(); ctx.moveTo(left, sy(v)); ctx.lineTo(left + plotW, sy(v)); ctx.stroke();
    ctx.fillText(tickText(v, step), left - 4, sy(v));
  }
  ctx.strokeStyle = "#999"; ctx.strokeRect(left, top, plotW, plotH);
  ctx.textAlign = "center"; ctx.textBaseline = "bottom"; ctx.fillText("x (m)", left + plotW / 2, canvas.height);
  ctx.save(); ctx.translate(12, top + plotH / 2); ctx.rotate(-Math.PI / 2); ctx.textBaseline = "middle";
  ctx.fillText("y (m)", 0, 0); ctx.restore();
  canvas.setAttribute("data-ticks", String(ticks)); canvas.setAttribute("data-step", String(step));
  ctx.strokeStyle = "#26a"; ctx.lineWidth = 1.5; ctx.beginPath();
  pts.forEach((p, i) => i ? ctx.lineTo(sx(p[0]), sy(p[1])) : ctx.moveTo(sx(p[0]), sy(p[1])));
  ctx.stroke();
  const last = pts[pts.length - 1], x = sx(last[0]), y = sy(last[1]);
  ctx.strokeStyle = "#d22"; ctx.lineWidth = 2; ctx.beginPath(); ctx.moveTo(x, y);
  ctx.lineTo(x + 18 * Math.cos(last[2]), y - 18 * Math.sin(last[2])); ctx.stroke();
}
// ?events=N: stop listening after N updates (a page that must settle, as a test's browser needs).
const limit = Number(new URLSearchParams(location.search).get("events") || 0);
let updates = 0;
const events = new EventSource("/events");
events.onmessage = e => {
  const doc = JSON.parse(e.data);
  document.getElementById("status").textContent = "updated " + new Date().toLocaleTimeString() +
      (window.Chart ? "" : " (chart.js missing: charts not drawn)");
  drawGraph(doc); drawCharts(doc); drawPath(doc);
  if (limit > 0 && ++updates >= limit) {
    events.close();
    document.getElementById("status").textContent += ` (stopped after ${updates} updates)`;
  }
};
events.onerror = () => { document.getElementById("status").textContent = "disconnected; retrying"; };
</script></body></html>
)HTML";

}  // namespace vantrel::tools
