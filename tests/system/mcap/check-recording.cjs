// Reads recordings made by `mwctl record` with the MCAP reference library (not our reader) and
// checks them against what the test's source sent. Usage: node check-recording.cjs EXPECTATIONS.json
// Exit 0: all checks pass; 1: a check failed (one line each); 77: the library is not installed.
"use strict";
const fs = require("fs");

let core, nodejs;
try {
  core = require("@mcap/core");
  nodejs = require("@mcap/nodejs");
} catch (e) {
  console.log("skipped: @mcap/core or @mcap/nodejs not found (run scripts/bootstrap; NODE_PATH=" +
              (process.env.NODE_PATH || "") + ")");
  process.exit(77);
}

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
}

// Plain CDR of RTC::TimedOdometry: 4-byte header, then members aligned from the byte after it.
function decode(data) {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  check(data.byteLength === 36, "a message is " + data.byteLength + " bytes, not 36");
  const little = data[1] === 1;
  check(data[0] === 0 && (data[1] === 0 || data[1] === 1), "a message's header is not plain CDR");
  return {
    sec: view.getUint32(4, little),
    nsec: view.getUint32(8, little),
    x: view.getFloat64(12, little),
    y: view.getFloat64(20, little),
    theta: view.getFloat64(28, little),
  };
}

async function readIndexed(path) {
  const handle = await fs.promises.open(path, "r");
  try {
    const reader = await core.McapIndexedReader.Initialize({ readable: new nodejs.FileHandleReadable(handle) });
    const byTopic = new Map();
    for (const channel of reader.channelsById.values()) byTopic.set(channel.topic, []);
    for await (const message of reader.readMessages()) {
      const channel = reader.channelsById.get(message.channelId);
      byTopic.get(channel.topic).push(message);
    }
    return { reader, byTopic };
  } finally {
    await handle.close();
  }
}

function readStream(path) {
  const stream = new core.McapStreamReader();
  stream.append(new Uint8Array(fs.readFileSync(path)));
  let messages = 0;
  let schemas = 0;
  for (let record; (record = stream.nextRecord()); ) {
    if (record.type === "Message") messages++;
    if (record.type === "Schema") schemas++;
  }
  return { messages, schemas, done: stream.done() };
}

async function main() {
  const expected = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  const { reader, byTopic } = await readIndexed(expected.file);

  const schemas = [...reader.schemasById.values()];
  check(schemas.length === 1, "expected one schema, found " + schemas.length);
  const schema = schemas[0];
  check(schema.name === "RTC::TimedOdometry", "schema name " + schema.name);
  check(schema.encoding === "omgidl", "schema encoding " + schema.encoding);
  const idl = Buffer.from(schema.data).toString("utf8");
  check(/struct TimedOdometry\s*{[^}]*Time tm;[^}]*double x;/.test(idl), "schema text lacks TimedOdometry: " + idl);
  check(!/#include/.test(idl), "schema text has an #include");

  let total = 0;
  for (const channel of reader.channelsById.values()) {
    check(channel.messageEncoding === "cdr", channel.topic + ": message encoding " + channel.messageEncoding);
    check(channel.schemaId === schema.id, channel.topic + ": schema " + channel.schemaId);
  }
  for (const [topic, messages] of byTopic) {
    total += messages.length;
    let previous = -1;
    let previousStamp = -1n;
    for (const m of messages) {
      const s = decode(m.data);
      const stamp = BigInt(s.sec) * 1000000000n + BigInt(s.nsec);
      check(m.publishTime === stamp, topic + ": publish time " + m.publishTime + " is not the stamp " + stamp);
      check(s.x > previous, topic + ": x " + s.x + " after " + previous);
      check(stamp > previousStamp, topic + ": stamps do not rise at x " + s.x);
      check(Number.isInteger(s.x) && s.x < expected.source_sent, topic + ": x " + s.x + " was never sent");
      previous = s.x;
      previousStamp = stamp;
    }
  }
  const inMessages = byTopic.get(expected.in_topic) || [];
  check(inMessages.length === expected.source_sent,
        expected.in_topic + ": " + inMessages.length + " messages, the source sent " + expected.source_sent);
  inMessages.forEach((m, i) => check(decode(m.data).x === i, expected.in_topic + ": message " + i + " has x " + decode(m.data).x));
  for (const [topic, count] of Object.entries(expected.out_counts)) {
    const got = (byTopic.get(topic) || []).length;
    check(got === count, topic + ": " + got + " messages, its sink received " + count);
  }
  check(reader.statistics && Number(reader.statistics.messageCount) === total,
        "statistics count " + (reader.statistics && reader.statistics.messageCount) + ", messages " + total);
  check(reader.chunkIndexes.length >= 1, "no chunk index");

  const cut = readStream(expected.cut_file);
  check(!cut.done, "the cut file reads as complete");
  check(cut.schemas >= 1, "the cut file shows no schema");
  check(cut.messages === expected.cut_messages,
        "the cut file gives " + cut.messages + " messages, up to its last whole chunk there are " + expected.cut_messages);
  check(cut.messages > 0 && cut.messages < total, "the cut file gives " + cut.messages + " of " + total);

  for (const f of failures.slice(0, 20)) console.log("FAIL " + f);
  if (failures.length > 0) {
    console.log(failures.length + " checks failed");
    process.exit(1);
  }
  console.log("ok: " + total + " messages on " + byTopic.size + " channels; cut file: " + cut.messages);
}

main().catch((e) => {
  console.log("FAIL " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
