// Takes a screenshot of URL after WAIT_MS of real time, through the DevTools protocol of a Chromium
// started with --remote-debugging-port=PORT (a page that keeps a WebSocket open never lets headless
// Chromium's own --screenshot settle). Usage: node cdp-screenshot.cjs PORT URL OUTPUT.png WAIT_MS
"use strict";
const fs = require("fs");
const http = require("http");
const WebSocket = require("ws");
const [port, url, output, waitMs] = process.argv.slice(2);

function getJson(path) {
  return new Promise((resolve, reject) => {
    http.get({ host: "127.0.0.1", port, path }, (res) => {
      let body = "";
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve(JSON.parse(body)));
    }).on("error", reject);
  });
}

async function main() {
  let page;
  for (let i = 0; i < 200 && !page; i++) {
    try {
      page = (await getJson("/json/list")).find((t) => t.type === "page");
    } catch (e) {
      // not listening yet
    }
    if (!page) await new Promise((r) => setTimeout(r, 100));
  }
  if (!page) throw new Error("chromium shows no page on port " + port);
  const ws = new WebSocket(page.webSocketDebuggerUrl);
  await new Promise((r) => ws.on("open", r));
  let next = 0;
  const pending = new Map();
  ws.on("message", (m) => {
    const msg = JSON.parse(m);
    if (msg.id && pending.has(msg.id)) pending.get(msg.id)(msg.result);
    // The page's errors, so that a picture of an empty page comes with its reason.
    if (msg.method === "Runtime.exceptionThrown") console.error("page: " + JSON.stringify(msg.params.exceptionDetails));
  });
  const call = (method, params = {}) =>
    new Promise((resolve) => {
      const id = ++next;
      pending.set(id, resolve);
      ws.send(JSON.stringify({ id, method, params }));
    });
  await call("Page.enable");
  await call("Runtime.enable");
  await call("Emulation.setDeviceMetricsOverride", { width: 1600, height: 960, deviceScaleFactor: 1, mobile: false });
  await call("Page.navigate", { url });
  await new Promise((r) => setTimeout(r, Number(waitMs)));
  const shot = await call("Page.captureScreenshot", { format: "png" });
  fs.writeFileSync(output, Buffer.from(shot.data, "base64"));
  ws.close();
}
main().then(() => process.exit(0), (e) => { console.error(String(e)); process.exit(1); });
