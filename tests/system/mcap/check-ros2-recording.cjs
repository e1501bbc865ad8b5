// Reads a `mwctl record --profile ros2` recording with the MCAP reference library and decodes every
// message with ROS 2's message decoder for TypeScript, built from the schema text in the file (not
// from anything of ours), then checks it against a recording of the same ports in our own profile.
// Usage: node check-ros2-recording.cjs EXPECTATIONS.json
// Exit 0: all checks pass; 1: a check failed (one line each); 77: a library is not installed.
"use strict";
const fs = require("fs");

let core, nodejs, rosmsg, ros2;
try {
  core = require("@mcap/core");
  nodejs = require("@mcap/nodejs");
  rosmsg = require("@foxglove/rosmsg");
  ros2 = require("@foxglove/rosmsg2-serialization");
} catch (e) {
  console.log("skipped: @mcap/core, @mcap/nodejs, @foxglove/rosmsg or @foxglove/rosmsg2-serialization not found " +
              "(run scripts/bootstrap; NODE_PATH=" + (process.env.NODE_PATH || "") + ")");
  process.exit(77);
}

const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
}

async function read(path) {
  const handle = await fs.promises.open(path, "r");
  try {
    const reader = await core.McapIndexedReader.Initialize({ readable: new nodejs.FileHandleReadable(handle) });
    const byTopic = new Map();
    for (const channel of reader.channelsById.values()) byTopic.set(channel.topic, []);
    for await (const message of reader.readMessages()) {
      byTopic.get(reader.channelsById.get(message.channelId).topic).push(message);
    }
    return { reader, byTopic };
  } finally {
    await handle.close();
  }
}

// The reference recording: RTC::TimedOdometry in plain CDR, read field by field.
function plain(data) {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  return {
    sec: view.getUint32(4, true),
    nsec: view.getUint32(8, true),
    x: view.getFloat64(12, true),
    y: view.getFloat64(20, true),
    theta: view.getFloat64(28, true),
  };
}

const near = (a, b) => Math.abs(a - b) < 1e-12;

async function main() {
  const expected = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  const { reader, byTopic } = await read(expected.file);
  const reference = (await read(expected.reference)).byTopic;

  check(reader.header.profile === "ros2", "header profile \"" + reader.header.profile + "\"");
  const schemas = [...reader.schemasById.values()];
  check(schemas.length === 1, "expected one schema, found " + schemas.length);
  const schema = schemas[0];
  check(schema.name === "nav_msgs/msg/Odometry", "schema name " + schema.name);
  check(schema.encoding === "ros2msg", "schema encoding " + schema.encoding);
  const text = Buffer.from(schema.data).toString("utf8");
  const definitions = rosmsg.parse(text, { ros2: true });
  const names = definitions.map((d) => d.name);
  for (const name of ["std_msgs/Header", "builtin_interfaces/Time", "geometry_msgs/PoseWithCovariance",
                      "geometry_msgs/Quaternion", "geometry_msgs/TwistWithCovariance", "geometry_msgs/Vector3"]) {
    check(names.includes(name), "the schema text defines no " + name + " (it defines " + names.join(", ") + ")");
  }
  const decoder = new ros2.MessageReader(definitions);

  for (const channel of reader.channelsById.values()) {
    check(channel.messageEncoding === "cdr", channel.topic + ": message encoding " + channel.messageEncoding);
    check(/^(\/[A-Za-z_][A-Za-z0-9_]*)+$/.test(channel.topic), channel.topic + " is not a ROS 2 topic name");
  }
  let total = 0;
  for (const [topic, messages] of byTopic) {
    const plainTopic = topic.slice(1).replace("/", ".");
    const want = reference.get(plainTopic) || [];
    check(messages.length === want.length,
          topic + ": " + messages.length + " messages, the reference recording has " + want.length);
    messages.forEach((m, i) => {
      if (i >= want.length) return;
      const o = decoder.readMessage(m.data);
      const w = plain(want[i].data);
      const at = topic + " message " + i + ": ";
      // The decoder gives builtin_interfaces/Time as its own time type, {sec, nsec}.
      const nanosec = o.header.stamp.nanosec !== undefined ? o.header.stamp.nanosec : o.header.stamp.nsec;
      check(o.header.stamp.sec === w.sec && nanosec === w.nsec,
            at + "stamp " + JSON.stringify(o.header.stamp) + ", sent " + w.sec + "." + w.nsec);
      check(m.publishTime === BigInt(w.sec) * 1000000000n + BigInt(w.nsec), at + "publish time is not the stamp");
      check(o.header.frame_id === expected.frame_id, at + "frame_id " + o.header.frame_id);
      check(o.child_frame_id === expected.child_frame_id, at + "child_frame_id " + o.child_frame_id);
      const p = o.pose.pose.position, q = o.pose.pose.orientation;
      check(p.x === w.x && p.y === w.y && p.z === 0, at + "position " + JSON.stringify(p) + ", sent " + w.x + "," + w.y);
      check(q.x === 0 && q.y === 0 && near(q.z, Math.sin(w.theta / 2)) && near(q.w, Math.cos(w.theta / 2)),
            at + "orientation " + JSON.stringify(q) + " for theta " + w.theta);
      check(o.pose.covariance.length === 36 && o.pose.covariance.every((c) => c === 0), at + "pose covariance");
      const t = o.twist.twist;
      check([t.linear.x, t.linear.y, t.linear.z, t.angular.x, t.angular.y, t.angular.z].every((v) => v === 0),
            at + "twist " + JSON.stringify(t));
      check(o.twist.covariance.length === 36 && o.twist.covariance.every((c) => c === 0), at + "twist covariance");
      if (topic === expected.in_topic) check(p.x === i, at + "x " + p.x + ", the source sent " + i);
    });
    total += messages.length;
  }
  const inCount = (byTopic.get(expected.in_topic) || []).length;
  check(inCount === expected.source_sent, expected.in_topic + ": " + inCount + " messages, the source sent " +
        expected.source_sent);
  check(reader.statistics && Number(reader.statistics.messageCount) === total,
        "statistics count " + (reader.statistics && reader.statistics.messageCount) + ", messages " + total);

  for (const f of failures.slice(0, 20)) console.log("FAIL " + f);
  if (failures.length > 0) {
    console.log(failures.length + " checks failed");
    process.exit(1);
  }
  console.log("ok: " + total + " nav_msgs/msg/Odometry messages on " + byTopic.size + " channels decoded");
}

main().catch((e) => {
  console.log("FAIL " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
