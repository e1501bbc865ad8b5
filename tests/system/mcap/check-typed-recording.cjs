// Reads recordings of a port of a type other than odometry with the MCAP reference library, and
// decodes every message with Foxglove's IDL parser and CDR reader from the schema the file holds:
// what a viewer that knows nothing of us does. Compressed chunks are read with the decompressors
// @mcap/core takes (zstd, lz4). Usage: node check-typed-recording.cjs EXPECTATIONS.json..., each
// file holds {file, topic, messages: [{stamp_ns, v, w}]} or {recordings: [such objects]}.
// Exit 0: all checks pass; 1: a check failed (one line each); 77: a library is not installed.
"use strict";
const fs = require("fs");

let core, nodejs, parser, serialization;
try {
  core = require("@mcap/core");
  nodejs = require("@mcap/nodejs");
  parser = require("@foxglove/omgidl-parser");
  serialization = require("@foxglove/omgidl-serialization");
} catch (e) {
  console.log("skipped: @mcap/core, @mcap/nodejs or @foxglove/omgidl-* not found (run scripts/bootstrap; NODE_PATH=" +
              (process.env.NODE_PATH || "") + ")");
  process.exit(77);
}

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
}

async function decompressHandlers(needed) {
  const handlers = {};
  for (const name of needed) {
    try {
      if (name === "zstd") {
        const zstd = require("@foxglove/wasm-zstd");
        await zstd.isLoaded;
        handlers.zstd = (buffer, size) => zstd.decompress(buffer, Number(size));
      } else if (name === "lz4") {
        const lz4 = require("@foxglove/wasm-lz4");
        await lz4.isLoaded;
        handlers.lz4 = (buffer, size) => lz4(buffer, Number(size));
      }
    } catch (e) {
      console.log("skipped: @foxglove/wasm-" + name + " not found (run scripts/bootstrap)");
      process.exit(77);
    }
  }
  return handlers;
}

async function checkRecording(expected) {
  const handle = await fs.promises.open(expected.file, "r");
  try {
    const handlers = await decompressHandlers(expected.compression ? [expected.compression] : []);
    const reader = await core.McapIndexedReader.Initialize({
      readable: new nodejs.FileHandleReadable(handle),
      decompressHandlers: handlers,
    });
    if (expected.compression) {
      for (const chunk of reader.chunkIndexes) {
        check(chunk.compression === expected.compression,
              expected.file + ": a chunk is compressed with '" + chunk.compression + "'");
      }
    }
    const channel = [...reader.channelsById.values()].find((c) => c.topic === expected.topic);
    check(channel !== undefined, expected.file + ": no channel " + expected.topic);
    if (channel === undefined) return;
    const schema = reader.schemasById.get(channel.schemaId);
    check(schema.encoding === "omgidl" && channel.messageEncoding === "cdr",
          expected.topic + ": " + schema.encoding + " / " + channel.messageEncoding);
    const messageReader = new serialization.MessageReader(
        schema.name, parser.parseIDL(Buffer.from(schema.data).toString("utf8")));
    const got = [];
    for await (const message of reader.readMessages({ topics: [expected.topic] })) {
      const m = messageReader.readMessage(message.data);
      got.push({ stamp_ns: BigInt(m.tm.sec) * 1000000000n + BigInt(m.tm.nsec), v: m.v, w: m.w,
                 publish: message.publishTime });
    }
    check(got.length === expected.messages.length,
          expected.file + ": " + got.length + " messages, expected " + expected.messages.length);
    for (let i = 0; i < Math.min(got.length, expected.messages.length); i++) {
      const e = expected.messages[i];
      const g = got[i];
      if (g.stamp_ns !== BigInt(e.stamp_ns) || g.v !== e.v || g.w !== e.w || g.publish !== g.stamp_ns) {
        check(false, expected.file + ": message " + i + " decodes as " +
              JSON.stringify({ stamp_ns: String(g.stamp_ns), v: g.v, w: g.w }) + ", expected " + JSON.stringify(e));
        break;
      }
    }
  } finally {
    await handle.close();
  }
}

async function main() {
  let count = 0;
  for (const path of process.argv.slice(2)) {
    const text = fs.readFileSync(path, "utf8");
    // stamp_ns is a 64-bit integer: keep it exact.
    const expected = JSON.parse(text.replace(/"stamp_ns":(\d+)/g, '"stamp_ns":"$1"'));
    for (const recording of expected.recordings || [expected]) {
      await checkRecording(recording);
      count++;
    }
  }
  for (const f of failures) console.log("FAIL: " + f);
  if (failures.length === 0) console.log("ok: " + count + " recordings decoded by their schema");
  process.exit(failures.length === 0 ? 0 : 1);
}

main().catch((e) => {
  console.log("FAIL: " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
