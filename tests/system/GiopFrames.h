#pragma once

// Raw GIOP for the bad-input tests that talk to a process's listening port directly: requests
// marshalled at their place in a message, the frames that carry them, and one exchange on a
// loopback connection of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

namespace vantrel_test {

constexpr std::uint8_t kGiopRequest = 0;
constexpr std::uint8_t kGiopReply = 1;
constexpr std::uint8_t kGiopFragment = 7;
constexpr std::uint8_t kGiopMoreFragments = 0x2;
constexpr std::size_t kGiopHeaderSize = 12;

// A frame as it goes on the wire: 12-octet header, then the body.
using Frame = std::string;

void putULong(std::string& bytes, std::size_t at, std::uint32_t value, bool littleEndian = true);

// A request as one GIOP version puts it: the body after the header, and where its id sits in it.
struct Wire {
  std::uint8_t minor;
  std::string body;
  std::size_t idAt;
};

// Little endian, like the host that marshalled the body.
Frame frameOf(std::uint8_t minor, std::uint8_t type, std::uint8_t flags, const std::string& body);

// A request of GIOP 1.`minor` that calls `put` on the object with `objectKey`, with a placeholder
// request id; `argument` marshals what follows the request header. When `contextOctets` is not 0
// the request carries one service context of that many octets, of a tag nobody knows, which the
// receiver keeps with the request and ignores. Marshalled at its place in the whole message, so
// that every alignment is the one the receiver expects.
Wire putRequestWith(std::uint8_t minor, const std::string& objectKey,
                    const std::function<void(cdrStream&)>& argument, std::size_t contextOctets = 0);
Wire putRequest(std::uint8_t minor, const std::string& objectKey, const CORBA::Any& sample,
                std::size_t contextOctets = 0);

std::string withId(const Wire& w, std::uint32_t id);

// How the peer took one request: its reply's status (GIOP ReplyStatusType; for a system
// exception, `exception` holds its repository id), or that it closed the connection, or that
// nothing came within the wait.
struct Answer {
  enum Kind { Replied, Closed, Silent } kind = Silent;
  std::uint32_t replyStatus = 0;
  std::string exception;
};
std::string describe(const Answer& a);

// Sends `frame` (a GIOP 1.0 request) on a new loopback connection and waits up to `wait` for the
// reply or the close.
Answer exchange(int port, const Frame& frame, std::chrono::milliseconds wait);

}  // namespace vantrel_test
