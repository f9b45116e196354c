// The station page's script: the status from /status.json every two
// seconds, the monitor lines from the /events stream as they come. Every
// text from the switch goes in with textContent, never as markup.
"use strict";

const kMonitorFrames = 500;  // kept in the page; older ones make way
const kPollMs = 2000;

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function ago(seconds) {
  if (seconds < 60) return seconds + " s ago";
  if (seconds < 3600) return Math.floor(seconds / 60) + " min ago";
  return Math.floor(seconds / 3600) + " h " + Math.floor((seconds % 3600) / 60) + " min ago";
}

function duration(seconds) {
  const h = Math.floor(seconds / 3600), m = Math.floor((seconds % 3600) / 60), s = seconds % 60;
  return (h ? h + " h " : "") + (h || m ? m + " min " : "") + s + " s";
}

function fillTable(id, rows, cells, emptyText) {
  const body = document.querySelector("#" + id + " tbody");
  const columns = body.parentElement.querySelectorAll("thead th");
  const fresh = document.createDocumentFragment();
  for (const row of rows) {
    const tr = el("tr");
    cells(row).forEach((value, i) => {
      tr.appendChild(el("td", value, columns[i] && columns[i].classList.contains("n") ? "n" : ""));
    });
    fresh.appendChild(tr);
  }
  if (rows.length === 0) {
    const td = el("td", emptyText, "empty");
    td.colSpan = columns.length;
    fresh.appendChild(el("tr")).appendChild(td);
  }
  body.replaceChildren(fresh);
}

function drawChart(canvas, heard, sent) {
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (w === 0 || h === 0) return;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext("2d");
  g.scale(ratio, ratio);
  g.clearRect(0, 0, w, h);
  const top = Math.max(1, ...heard, ...sent);
  const step = w / heard.length;
  const bar = Math.max(1, step / 2 - 0.5);
  const style = getComputedStyle(document.documentElement);
  g.fillStyle = style.getPropertyValue("--line");
  g.fillRect(0, h - 1, w, 1);
  heard.forEach((v, i) => {
    g.fillStyle = style.getPropertyValue("--heard");
    const hh = (v / top) * (h - 12);
    g.fillRect(i * step, h - 1 - hh, bar, hh);
    g.fillStyle = style.getPropertyValue("--sent");
    const sh = (sent[i] / top) * (h - 12);
    g.fillRect(i * step + bar, h - 1 - sh, bar, sh);
  });
  g.fillStyle = style.getPropertyValue("--dim");
  g.font = "10px sans-serif";
  g.fillText("max " + top + "/min", 2, 10);
}

function showPorts(ports) {
  const box = document.getElementById("ports");
  const cards = [];
  for (const p of ports) {
    const card = el("div", null, "card");
    card.dataset.port = p.port;
    const title = el("h3");
    title.appendChild(el("span", "Port " + p.port + " \u00b7 " + p.kind));
    title.appendChild(el("span", p.open ? "open" : "lost", p.open ? "open" : "lost"));
    card.appendChild(title);
    card.appendChild(el("div", p.address, "where"));
    const last = p.heard_per_minute.length - 1;
    const legend = el("div", null, "legend");
    legend.appendChild(el("span", "heard " + p.heard + " (" + p.heard_per_minute[last] + " this min)", "heard"));
    legend.appendChild(document.createTextNode(" \u00b7 "));
    legend.appendChild(el("span", "sent " + p.sent + " (" + p.sent_per_minute[last] + " this min)", "sent"));
    card.appendChild(legend);
    const canvas = el("canvas");
    canvas.setAttribute("aria-label", "frames a minute over the last hour");
    card.appendChild(canvas);
    cards.push([canvas, p]);
  }
  box.replaceChildren(...cards.map(([c]) => c.parentElement));
  for (const [canvas, p] of cards) drawChart(canvas, p.heard_per_minute, p.sent_per_minute);
}

function show(s) {
  document.getElementById("station").textContent = s.station + " \u00b7 kvxswitch";
  document.title = s.station + " \u00b7 kvxswitch";
  document.getElementById("summary").textContent =
    s.backend + " backend \u00b7 up " + duration(s.uptime_s) + " \u00b7 " + s.links.length + " link(s) \u00b7 " +
    s.clients.length + " client(s)";
  showPorts(s.ports);
  fillTable("links", s.links, (l) => [l.port, l.holder, l.local, l.remote, l.via, l.version, l.window, l.state, l.outstanding,
                                      l.retries, l.rtt_ms, l.bytes_sent, l.bytes_received], "no links");
  fillTable("heard", s.heard, (h) => [h.callsign, h.port, ago(h.seconds_ago), h.frames, h.via], "nobody heard yet");
  fillTable("host-ports", s.host_ports, (p) => [p.port, p.program ? p.program + " (pid " + p.pid + ")" : "no program",
                                                p.link || "none", p.kept_bytes, p.queued_records], "no host port in use");
  fillTable("clients", s.clients, (c) => [c.server, c.peer, duration(c.connected_s)], "no AGW or KISS clients");
}

let polling = false;
async function poll() {
  if (polling) return;
  polling = true;
  try {
    const r = await fetch("/status.json", { cache: "no-store" });
    if (r.ok) show(await r.json());
  } catch (e) {
    document.getElementById("summary").textContent = "the switch does not answer";
  } finally {
    polling = false;
  }
}

// Monitor lines wait here for the next frame drawn, so that a burst costs
// one layout, not one a line.
const waiting = [];
let drawing = false;
function drawMonitor() {
  drawing = false;
  const box = document.getElementById("monitor");
  const atEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 40;
  const fresh = document.createDocumentFragment();
  for (const item of waiting.splice(0)) fresh.appendChild(item);
  box.appendChild(fresh);
  while (box.childElementCount > kMonitorFrames) box.firstElementChild.remove();
  if (atEnd) box.scrollTop = box.scrollHeight;
}

function addMonitor(item) {
  waiting.push(item);
  if (waiting.length > kMonitorFrames) waiting.shift();
  if (!drawing) {
    drawing = true;
    requestAnimationFrame(drawMonitor);
  }
}

function frameItem(lines) {
  const frame = el("div", null, "frame");
  // The terminal's lines begin HH:MM:SS and R for heard, T for sent.
  if (lines.length && lines[0].charAt(8) === "T") frame.classList.add("own");
  for (const line of lines) frame.appendChild(el("span", line, "line"));
  return frame;
}

function listen() {
  const live = document.getElementById("live");
  const events = new EventSource("/events");
  events.onopen = () => { live.textContent = "monitor: live"; live.className = "on"; };
  events.onerror = () => { live.textContent = "monitor: reconnecting"; live.className = "off"; };
  events.onmessage = (m) => {
    const d = JSON.parse(m.data);
    if (d.lines) addMonitor(frameItem(d.lines));
    else if (d.lost) addMonitor(el("div", d.lost + " frame(s) not shown: the page fell behind", "note"));
  };
}

document.addEventListener("DOMContentLoaded", () => {
  listen();
  poll();
  setInterval(poll, kPollMs);
});
