#include "system/GiopFrames.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel_test {

void putULong(std::string& bytes, std::size_t at, std::uint32_t value, bool littleEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = littleEndian ? 8 * i : 8 * (3 - i);
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xff);
  }
}

Frame frameOf(std::uint8_t minor, std::uint8_t type, std::uint8_t flags, const std::string& body) {
  Frame f("GIOP\x01", 5);
  f += static_cast<char>(minor);
  f += static_cast<char>(0x1 | flags);
  f += static_cast<char>(type);
  f.append(4, '\0');
  putULong(f, 8, static_cast<std::uint32_t>(body.size()));
  return f + body;
}

Wire putRequestWith(std::uint8_t minor, const std::string& objectKey,
                    const std::function<void(cdrStream&)>& argument, std::size_t contextOctets) {
  cdrMemoryStream s;
  for (std::size_t i = 0; i < kGiopHeaderSize; ++i) s.marshalOctet(0);
  auto octets = [&s](const std::string& text) {
    s.marshalULong(static_cast<CORBA::ULong>(text.size()));
    for (char c : text) s.marshalOctet(static_cast<CORBA::Octet>(c));
  };
  const std::string operation("put", 4);  // with its NUL
  auto serviceContexts = [&] {
    s.marshalULong(contextOctets > 0 ? 1 : 0);
    if (contextOctets > 0) {
      s.marshalULong(0x56540001);  // a tag of nobody's
      octets(std::string(contextOctets, '\x5a'));
    }
  };
  std::size_t idAt = 0;
  if (minor >= 2) {
    s.marshalULong(0);     // request id
    s.marshalOctet(0x03);  // response expected
    for (int i = 0; i < 3; ++i) s.marshalOctet(0);
    s.marshalShort(0);  // the target is named by its object key
    octets(objectKey);
    octets(operation);
    serviceContexts();
    s.alignOutput(omni::ALIGN_8);
  } else {
    serviceContexts();
    idAt = 4 + (contextOctets > 0 ? 8 + ((contextOctets + 3) & ~std::size_t{3}) : 0);
    s.marshalULong(0);  // request id
    s.marshalOctet(1);  // response expected
    if (minor == 1) {
      for (int i = 0; i < 3; ++i) s.marshalOctet(0);
    }
    octets(objectKey);
    octets(operation);
    s.marshalULong(0);  // no principal
  }
  argument(s);
  const char* data = static_cast<const char*>(s.bufPtr());
  return {minor, std::string(data + kGiopHeaderSize, s.bufSize() - kGiopHeaderSize), idAt};
}

Wire putRequest(std::uint8_t minor, const std::string& objectKey, const CORBA::Any& sample,
                std::size_t contextOctets) {
  return putRequestWith(
      minor, objectKey, [&sample](cdrStream& s) { sample >>= s; }, contextOctets);
}

std::string withId(const Wire& w, std::uint32_t id) {
  std::string request = w.body;
  putULong(request, w.idAt, id);
  return request;
}

namespace {

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::uint32_t uLongAt(const std::string& bytes, std::size_t at, bool littleEndian) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const auto octet = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    v |= static_cast<std::uint32_t>(octet) << (littleEndian ? 8 * i : 8 * (3 - i));
  }
  return v;
}

// A GIOP 1.0 reply: no service contexts expected beyond their count, then id, status and, for an
// exception, its repository id. Unreadable replies keep an empty exception.
Answer parseReply(const std::string& m) {
  Answer a;
  a.kind = Answer::Replied;
  const bool little = (static_cast<std::uint8_t>(m[6]) & 0x1) != 0;
  std::size_t at = kGiopHeaderSize;
  if (m.size() < at + 12) return a;
  std::uint32_t contexts = uLongAt(m, at, little);
  at += 4;
  for (; contexts > 0 && at + 8 <= m.size(); --contexts) {
    at += 4;  // context id
    at += 4 + uLongAt(m, at, little);
    at = (at + 3) & ~std::size_t{3};
  }
  if (at + 8 > m.size()) return a;
  at += 4;  // request id
  a.replyStatus = uLongAt(m, at, little);
  at += 4;
  if (a.replyStatus == 2 && at + 4 <= m.size()) {
    const std::uint32_t length = uLongAt(m, at, little);
    if (length > 0 && at + 4 + length <= m.size()) a.exception = m.substr(at + 4, length - 1);
  }
  return a;
}

}  // namespace

std::string describe(const Answer& a) {
  switch (a.kind) {
    case Answer::Replied:
      return "a reply of status " + std::to_string(a.replyStatus) +
             (a.exception.empty() ? "" : " " + a.exception);
    case Answer::Closed:
      return "the connection closed";
    case Answer::Silent:
      break;
  }
  return "no answer";
}

Answer exchange(int port, const Frame& frame, std::chrono::milliseconds wait) {
  Answer silent;
  Socket socket(connectLoopback(port));
  if (socket.fd() < 0) return {Answer::Closed, 0, {}};
  for (std::size_t sent = 0; sent < frame.size();) {
    const ssize_t n = ::send(socket.fd(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return {Answer::Closed, 0, {}};
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string in;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return silent;
    pollfd p{socket.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) return {Answer::Closed, 0, {}};
    in.append(buffer, static_cast<std::size_t>(n));
    if (in.size() >= kGiopHeaderSize) {
      if (in.compare(0, 4, "GIOP") != 0 || static_cast<std::uint8_t>(in[7]) != kGiopReply) {
        return {Answer::Closed, 0, {}};  // a close-connection or error message
      }
      const bool little = (static_cast<std::uint8_t>(in[6]) & 0x1) != 0;
      if (in.size() >= kGiopHeaderSize + uLongAt(in, 8, little)) return parseReply(in);
    }
  }
}

}  // namespace vantrel_test
