// Drives `mwctl foxglove` with the protocol's official client (@foxglove/ws-protocol over ws) and
// decodes what it sends with Foxglove's own OMG IDL decoder, never with ours.
// Usage: node live-client.cjs PHASE SETUP.json   (PHASE: live | lifecycle), or node live-client.cjs probe
// Exit 0: all checks passed; 1: a check failed (one line each); 77: the libraries are not installed.
"use strict";
const fs = require("fs");
const { execFileSync } = require("child_process");

let FoxgloveClient, WebSocket, parseIDL, MessageReader;
try {
  FoxgloveClient = require("@foxglove/ws-protocol").FoxgloveClient;
  WebSocket = require("ws");
  parseIDL = require("@foxglove/omgidl-parser").parseIDL;
  MessageReader = require("@foxglove/omgidl-serialization").MessageReader;
} catch (e) {
  console.log("skipped: @foxglove/ws-protocol, ws or the omgidl decoders not found (run scripts/bootstrap; " +
              "NODE_PATH=" + (process.env.NODE_PATH || "") + ")");
  process.exit(77);
}

const phase = process.argv[2];
if (phase === "probe") process.exit(0);
const setup = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  return ok;
}

// Resolves when `predicate()` holds, re-checked on every event of `emitters`; rejects after `ms`.
function until(predicate, ms, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      let ok = false;
      try {
        ok = predicate();
      } catch (e) {
        return reject(e);
      }
      if (ok) return resolve();
      if (Date.now() - started > ms) return reject(new Error("timed out after " + ms + " ms: " + what));
      setTimeout(tick, 20);
    };
    tick();
  });
}

// A client with everything it received, as the official library hands it out.
function connect(options = {}) {
  const ws = new WebSocket(setup.url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL], options);
  const c = {
    ws,
    client: new FoxgloveClient({ ws }),
    serverInfo: null,
    channels: new Map(), // id -> channel, as advertised now
    advertised: [],      // every advertise, in order
    unadvertised: [],
    messages: new Map(), // subscription id -> [{timestamp, data}]
    statuses: [],
    parameterValues: [],
    graph: { published: new Map(), subscribed: new Map(), updates: 0 },
    opened: false,
    closed: false,
  };
  c.client.on("open", () => (c.opened = true));
  c.client.on("close", () => (c.closed = true));
  c.client.on("error", () => {});
  c.client.on("serverInfo", (info) => (c.serverInfo = info));
  c.client.on("advertise", (channels) => {
    for (const ch of channels) c.channels.set(ch.id, ch);
    c.advertised.push(channels);
  });
  c.client.on("unadvertise", (ids) => {
    for (const id of ids) c.channels.delete(id);
    c.unadvertised.push(ids);
  });
  c.client.on("message", (m) => {
    if (!c.messages.has(m.subscriptionId)) c.messages.set(m.subscriptionId, []);
    c.messages.get(m.subscriptionId).push({ timestamp: m.timestamp, data: m.data });
  });
  c.client.on("status", (s) => c.statuses.push(s));
  c.client.on("parameterValues", (p) => c.parameterValues.push(p));
  c.client.on("connectionGraphUpdate", (g) => {
    for (const t of g.publishedTopics) c.graph.published.set(t.name, t.publisherIds);
    for (const t of g.subscribedTopics) c.graph.subscribed.set(t.name, t.subscriberIds);
    for (const name of g.removedTopics) {
      c.graph.published.delete(name);
      c.graph.subscribed.delete(name);
    }
    c.graph.updates++;
  });
  return c;
}

// The HTTP status a refused handshake got, or "open".
function handshake(options) {
  return new Promise((resolve) => {
    const ws = new WebSocket(setup.url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL], options);
    ws.on("unexpected-response", (req, res) => {
      resolve(res.statusCode);
      req.destroy();
    });
    ws.on("open", () => {
      resolve("open");
      ws.close();
    });
    ws.on("error", () => resolve("error"));
  });
}

function topicId(c, topic) {
  for (const [id, ch] of c.channels) if (ch.topic === topic) return id;
  return undefined;
}

function mwctl(args) {
  return execFileSync(setup.mwctl, args, { encoding: "utf8", timeout: 30000 }).trim();
}

async function awaitParameters(c, id, ms) {
  await until(() => c.parameterValues.some((p) => p.id === id), ms, "parameterValues " + id);
  return c.parameterValues.find((p) => p.id === id).parameters;
}

async function live() {
  const a = connect();
  await until(() => a.serverInfo && a.channels.size >= setup.topics.length, 10000, "serverInfo and advertise");
  for (const cap of ["parameters", "connectionGraph"]) {
    check(a.serverInfo.capabilities.includes(cap), "capability " + cap + " missing: " + a.serverInfo.capabilities);
  }
  check(a.ws.protocol === "foxglove.websocket.v1", "subprotocol " + a.ws.protocol);
  const topics = [...a.channels.values()].map((ch) => ch.topic).sort();
  check(JSON.stringify(topics) === JSON.stringify([...setup.topics].sort()),
        "advertised " + JSON.stringify(topics) + ", expected " + JSON.stringify(setup.topics));
  for (const ch of a.channels.values()) {
    check(ch.encoding === "cdr" && ch.schemaName === "RTC::TimedOdometry" && ch.schemaEncoding === "omgidl",
          ch.topic + ": typed " + ch.encoding + " " + ch.schemaName + " " + ch.schemaEncoding);
  }

  // Subscribed through the protocol, decoded with the advertised schema by Foxglove's decoder.
  const inId = topicId(a, "Vantrel0.OdometryIn");
  const outId = topicId(a, "Vantrel0.OdometryOut0");
  if (!check(inId !== undefined && outId !== undefined, "hub channels missing")) return;
  const reader = new MessageReader(a.channels.get(inId).schemaName, parseIDL(a.channels.get(inId).schema));
  const subIn = a.client.subscribe(inId);
  const subOut = a.client.subscribe(outId);
  const enough = () => (a.messages.get(subIn) || []).length >= 200 && (a.messages.get(subOut) || []).length >= 200;
  await until(enough, 15000, "200 messages on each subscription");

  // A client that stops reading, while the first one keeps going; and the bound on clients.
  const slow = connect();
  await until(() => slow.channels.size >= setup.topics.length, 10000, "the slow client's advertise");
  for (const id of slow.channels.keys()) slow.client.subscribe(id);
  setTimeout(() => slow.ws._socket.pause(), 50);
  const third = connect();
  await until(() => third.serverInfo, 10000, "a third client");
  check((await handshake({})) === 503, "a client beyond --max-clients was not refused with 503");
  check((await handshake({ origin: "https://elsewhere.example" })) === 403, "a foreign Origin was not refused");
  check((await handshake({ headers: { Host: "rebound.example:" + new URL(setup.url).port } })) === 403,
        "a Host that names another machine was not refused");
  check((await handshake({ origin: "http://localhost:3000" })) === 503, "a loopback Origin was refused for another reason than the bound");
  third.client.close();

  // Parameters: read, set (reaches the hub), refused (comes back as an error status).
  a.client.getParameters(["Vantrel0.BranchNum"], "get1");
  const got = await awaitParameters(a, "get1", 10000);
  check(got.length === 1 && got[0].name === "Vantrel0.BranchNum" && got[0].value === "4",
        "getParameters: " + JSON.stringify(got));
  a.client.getParameters([], "all");
  const all = await awaitParameters(a, "all", 10000);
  check(all.some((p) => p.name === "Vantrel0.BranchNum"), "all parameters lack the hub's: " + JSON.stringify(all));
  a.client.setParameters([{ name: "Vantrel0.BranchNum", value: "many" }], "set1");
  const kept = await awaitParameters(a, "set1", 10000);
  const refusal = a.statuses.find((s) => s.level === 2 && /refused BranchNum=many/.test(s.message));
  check(refusal !== undefined, "no error status for a refused value: " + JSON.stringify(a.statuses));
  check(kept.length === 1 && kept[0].value === mwctl(["config", "get", setup.hub, "BranchNum"]),
        "after a refusal the client was told " + JSON.stringify(kept) + ", not what the hub holds");
  a.client.setParameters([{ name: "Vantrel0.BranchNum", value: 2 }], "set2");
  const set = await awaitParameters(a, "set2", 10000);
  check(set.length === 1 && set[0].value === "2", "setParameters answered " + JSON.stringify(set));
  check(mwctl(["config", "get", setup.hub, "BranchNum"]) === "2", "the hub does not hold BranchNum=2");

  // The connection graph: the hub publishes each branch, its sink subscribes; the source feeds the hub.
  a.client.subscribeConnectionGraph();
  await until(() => a.graph.published.has("Vantrel0.OdometryOut0") && a.graph.subscribed.has("Vantrel0.OdometryIn"),
              10000, "the connection graph");
  check(JSON.stringify(a.graph.published.get("Vantrel0.OdometryOut0")) === JSON.stringify(["Vantrel0"]),
        "publishers of OdometryOut0: " + JSON.stringify(a.graph.published.get("Vantrel0.OdometryOut0")));
  for (let i = 0; i < 4; i++) {
    const subs = a.graph.subscribed.get("Vantrel0.OdometryOut" + i) || [];
    check(subs.includes(setup.sinks[i]), "OdometryOut" + i + " subscribers " + JSON.stringify(subs));
  }
  check((a.graph.published.get("Vantrel0.OdometryIn") || []).includes("OdomSource0"),
        "the source does not publish to the hub's in-port: " + JSON.stringify([...a.graph.published]));
  check((a.graph.subscribed.get("Vantrel0.OdometryIn") || []).includes("Vantrel0"), "the hub does not subscribe its in-port");

  // Everything the source sends from here on still reaches this client in order.
  await until(() => fs.existsSync(setup.sourceDone), 60000, "the source's end");
  await new Promise((r) => setTimeout(r, 500));

  const stampsByX = new Map();
  for (const [sub, name] of [[subIn, "OdometryIn"], [subOut, "OdometryOut0"]]) {
    const list = a.messages.get(sub);
    let previousX = -1;
    let previousStamp = -1n;
    for (const m of list) {
      const s = reader.readMessage(m.data);
      const stamp = BigInt(s.tm.sec) * 1000000000n + BigInt(s.tm.nsec);
      // The in-port's tap sees every arrival; the hub writes the newest per cycle, so a branch may
      // skip one that came in the same cycle, but never goes back or invents one.
      const inOrder = name === "OdometryIn" ? s.x === previousX + 1 || previousX === -1 : s.x > previousX;
      if (!check(inOrder, name + ": x " + s.x + " after " + previousX)) break;
      check(stamp > previousStamp, name + ": stamps do not rise at x " + s.x);
      check(stamp <= m.timestamp, name + ": stamp " + stamp + " after its receive time " + m.timestamp);
      if (name === "OdometryIn") stampsByX.set(s.x, stamp);
      else check(!stampsByX.has(s.x) || stampsByX.get(s.x) === stamp, name + ": x " + s.x + " has another stamp than it came in with");
      previousX = s.x;
      previousStamp = stamp;
    }
    check(previousX === setup.sent - 1, name + ": the last x is " + previousX + ", the source sent up to " + (setup.sent - 1));
  }
  slow.ws.terminate();
  a.client.close();
}

async function lifecycle() {
  const a = connect();
  await until(() => a.serverInfo && a.channels.size >= setup.topics.length, 10000, "advertise");
  const before = new Map();
  for (let i = 0; i < 4; i++) before.set("Vantrel0.OdometryOut" + i, topicId(a, "Vantrel0.OdometryOut" + i));
  mwctl(["deactivate", setup.hub]);
  await until(() => [...before.values()].every((id) => !a.channels.has(id)), 10000, "unadvertise at deactivation");
  // The source that ended may be withdrawn meanwhile too; of the hub, exactly its out-ports go.
  const hubIds = new Set([...before.values(), topicId(a, "Vantrel0.OdometryIn")]);
  const gone = a.unadvertised.flat().filter((id) => hubIds.has(id)).sort();
  check(JSON.stringify(gone) === JSON.stringify([...before.values()].sort()),
        "unadvertised " + JSON.stringify(gone) + " of the hub, not its four out-ports " + JSON.stringify([...before.values()]));
  check(topicId(a, "Vantrel0.OdometryIn") !== undefined, "the in-port was unadvertised too");
  mwctl(["activate", setup.hub]);
  // BranchNum was set to 2 through the protocol: two out-ports come back, with their old ids.
  await until(() => topicId(a, "Vantrel0.OdometryOut1") !== undefined, 10000, "advertise at activation");
  await new Promise((r) => setTimeout(r, 1500));
  check(topicId(a, "Vantrel0.OdometryOut0") === before.get("Vantrel0.OdometryOut0") &&
        topicId(a, "Vantrel0.OdometryOut1") === before.get("Vantrel0.OdometryOut1"),
        "the out-ports came back with other ids");
  check(topicId(a, "Vantrel0.OdometryOut2") === undefined, "OdometryOut2 came back with BranchNum=2");
  a.client.close();
}

(phase === "live" ? live() : lifecycle())
  .catch((e) => failures.push(String(e && e.message ? e.message : e)))
  .finally(() => {
    for (const f of failures.slice(0, 20)) console.log("FAIL " + f);
    if (failures.length > 0) {
      console.log(failures.length + " checks failed");
      process.exit(1);
    }
    console.log("all checks passed (" + phase + ")");
    process.exit(0);
  });
