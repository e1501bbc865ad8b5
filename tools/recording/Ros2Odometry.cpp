/*
 * Converts odometry samples to and from the ROS 2 message layout and builds the schema text that
 * describes it. Encoding appends the members through CdrWriter in the order of the definitions
 * table; decoding reads them back through CdrReader in that same order. Neither side stores field
 * positions: each offset follows from the sizes and alignment of what came before, so the table,
 * the encoder and the decoder have to change together.
 */
#include "tools/recording/Ros2Odometry.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vantrel::tools {

const char* const kRos2OdometrySchemaName = "nav_msgs/msg/Odometry";

namespace {

constexpr std::size_t kHeader = 4;
constexpr int kCovariance = 36;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the writer assumes a little-endian host");

// Appends members at offsets counted from the octet after the representation header.
class CdrWriter {
 public:
  // The second octet, 01, declares little endian. That holds because put copies values in host
  // order, which the assertion above pins down.
  CdrWriter() : bytes_{0x00, 0x01, 0x00, 0x00} {}
  template <class T>
  void put(T value) {
    align(sizeof(T));
    const auto at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }
  void putString(const std::string& text) {
    put<std::uint32_t>(static_cast<std::uint32_t>(text.size() + 1));  // the count includes the NUL
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
  }
  // Moves the buffer out, header included, so this has to be the last call on a writer.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  // Pads with zeros to a multiple of n, not counting the header. With frame ids "odom" and
  // "base_link" the strings end at offset 34, so the first double starts at 40 after six zero
  // bytes, and the whole message takes 724 bytes.
  void align(std::size_t n) {
    while ((bytes_.size() - kHeader) % n != 0) bytes_.push_back(0);
  }
  std::vector<std::uint8_t> bytes_;
};

// Reads members the same way; a read past the end clears ok() and yields zeros, so the caller
// checks once.
class CdrReader {
 public:
  // Needs size to be at least kHeader: reading starts there, and need() subtracts the position
  // from the size without a check of its own.
  CdrReader(const std::uint8_t* data, std::size_t size, bool bigEndian)
      : data_(data), size_(size), at_(kHeader), bigEndian_(bigEndian) {}
  bool ok() const { return ok_; }
  template <class T>
  T get() {
    // Padding and value are tested as one amount before the position moves, so at_ cannot pass
    // size_ and a failed read leaves it where it was.
    if (!need(padding(sizeof(T)) + sizeof(T))) return T{};
    at_ += padding(sizeof(T));
    std::uint8_t bytes[sizeof(T)];
    // Reverses the octets of a big-endian value, giving the little-endian order that the copy into
    // T below relies on.
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = data_[at_ + (bigEndian_ ? sizeof(T) - 1 - i : i)];
    at_ += sizeof(T);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  void skipString() {
    const auto count = get<std::uint32_t>();
    // The count already includes the terminating NUL, so nothing is added. A count larger than the
    // rest of the buffer clears ok().
    if (need(count)) at_ += count;
  }

 private:
  // The outer remainder turns a full step into none: for n = 8, offset 34 gives 6, while offset 40
  // gives 8 and then 0.
  std::size_t padding(std::size_t n) const { return (n - (at_ - kHeader) % n) % n; }
  bool need(std::size_t n) {
    // Failure is sticky: after one short read, later ones fail too, even if they would fit.
    // Comparing against the remaining octets avoids the overflow that at_ + n could cause with a
    // huge count.
    if (!ok_ || size_ - at_ < n) ok_ = false;
    return ok_;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_;
  bool bigEndian_;
  bool ok_ = true;
};

const char* const kSeparator =
    "================================================================================\n";

struct Definition {
  const char* name;
  const char* text;
};

// The fields of each type as their .msg files declare them (without the files' comments).
const Definition kDefinitions[] = {
    {"nav_msgs/Odometry",
     "std_msgs/Header header\n"
     "string child_frame_id\n"
     "geometry_msgs/PoseWithCovariance pose\n"
     "geometry_msgs/TwistWithCovariance twist\n"},
    {"std_msgs/Header",
     "builtin_interfaces/Time stamp\n"
     "string frame_id\n"},
    {"builtin_interfaces/Time",
     "int32 sec\n"
     "uint32 nanosec\n"},
    {"geometry_msgs/PoseWithCovariance",
     "Pose pose\n"
     "float64[36] covariance\n"},
    {"geometry_msgs/Pose",
     "Point position\n"
     "Quaternion orientation\n"},
    {"geometry_msgs/Point",
     "float64 x\n"
     "float64 y\n"
     "float64 z\n"},
    {"geometry_msgs/Quaternion",
     "float64 x 0\n"
     "float64 y 0\n"
     "float64 z 0\n"
     "float64 w 1\n"},
    {"geometry_msgs/TwistWithCovariance",
     "Twist twist\n"
     "float64[36] covariance\n"},
    {"geometry_msgs/Twist",
     "Vector3 linear\n"
     "Vector3 angular\n"},
    {"geometry_msgs/Vector3",
     "float64 x\n"
     "float64 y\n"
     "float64 z\n"},
};

}  // namespace

std::string ros2OdometrySchemaText() {
  std::string text = kDefinitions[0].text;
  // Starts at 1 because the first entry is the message itself, which opens the text without a
  // separator or a MSG line.
  for (std::size_t i = 1; i < sizeof kDefinitions / sizeof kDefinitions[0]; ++i) {
    text += "\n";
    text += kSeparator;
    text += "MSG: ";
    text += kDefinitions[i].name;
    text += "\n";
    text += kDefinitions[i].text;
  }
  return text;
}

std::vector<std::uint8_t> encodeRos2Odometry(const RTC::TimedOdometry& sample, const std::string& frameId,
                                             const std::string& childFrameId) {
  constexpr auto kLatest = static_cast<CORBA::ULong>(std::numeric_limits<std::int32_t>::max());
  // Seconds up to 2147483647 pass unchanged. Beyond that both fields are replaced, giving
  // 2147483647 s and 999999999 ns, so such a stamp never sorts before a representable one.
  const bool representable = sample.tm.sec <= kLatest;
  CdrWriter cdr;
  cdr.put<std::int32_t>(static_cast<std::int32_t>(representable ? sample.tm.sec : kLatest));
  cdr.put<std::uint32_t>(representable ? sample.tm.nsec : 999999999U);
  cdr.putString(frameId);
  cdr.putString(childFrameId);
  cdr.put<double>(sample.x);
  cdr.put<double>(sample.y);
  cdr.put<double>(0.0);
  // Quaternion members go out as x, y, z, w. A heading of pi/2 gives z and w of about 0.7071 each.
  cdr.put<double>(0.0);
  cdr.put<double>(0.0);
  cdr.put<double>(std::sin(sample.theta / 2));
  cdr.put<double>(std::cos(sample.theta / 2));
  for (int i = 0; i < kCovariance; ++i) cdr.put<double>(0.0);
  for (int i = 0; i < 6 + kCovariance; ++i) cdr.put<double>(0.0);  // twist: linear, angular, covariance
  return cdr.take();
}

bool decodeRos2Odometry(const std::uint8_t* data, std::size_t size, RTC::TimedOdometry& out,
                        std::string& reason) {
  if (data == nullptr || size < kHeader) {
    reason = "a message of " + std::to_string(size) + " bytes is too short for nav_msgs/msg/Odometry";
    return false;
  }
  if (data[0] != 0x00 || (data[1] != 0x00 && data[1] != 0x01)) {
    reason = "a message is not plain CDR (representation " + std::to_string(data[0]) + "," +
             std::to_string(data[1]) + ")";
    return false;
  }
  // The second octet was limited to 00 or 01 above, so anything but 00 means little endian here.
  CdrReader cdr(data, size, data[1] == 0x00);
  const auto sec = cdr.get<std::int32_t>();
  const auto nanosec = cdr.get<std::uint32_t>();
  cdr.skipString();  // header.frame_id
  cdr.skipString();  // child_frame_id
  const double x = cdr.get<double>();
  const double y = cdr.get<double>();
  cdr.get<double>();  // position.z
  const double qx = cdr.get<double>();
  const double qy = cdr.get<double>();
  const double qz = cdr.get<double>();
  const double qw = cdr.get<double>();
  // The covariances and the twist are read although their values are dropped, so that a message
  // cut off inside them is rejected too.
  for (int i = 0; i < kCovariance; ++i) cdr.get<double>();
  for (int i = 0; i < 6 + kCovariance; ++i) cdr.get<double>();
  // One check covers all reads above. It must come before the stamp test, since failed reads yield
  // zeros that would pass as a valid time.
  if (!cdr.ok()) {
    reason = "a message of " + std::to_string(size) + " bytes is too short for nav_msgs/msg/Odometry";
    return false;
  }
  if (sec < 0 || nanosec >= 1000000000U) {
    reason = "a message's stamp " + std::to_string(sec) + " s " + std::to_string(nanosec) +
             " ns is not a time RTC::Time holds (seconds from 0, nanoseconds below 1 s)";
    return false;
  }
  // Nothing before this point writes to out, so a rejected message leaves the caller's sample
  // unchanged.
  out.tm.sec = static_cast<CORBA::ULong>(sec);
  out.tm.nsec = nanosec;
  out.x = x;
  out.y = y;
  // The yaw of any unit quaternion, so that a pose from a node that is not planar still gives
  // its heading.
  out.theta = std::atan2(2 * (qw * qz + qx * qy), 1 - 2 * (qy * qy + qz * qz));
  return true;
}

}  // namespace vantrel::tools
