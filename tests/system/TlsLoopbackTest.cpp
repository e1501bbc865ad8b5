// A hub on a TLS endpoint (giop:ssl:) of loopback, with certificates made by openssl for the test:
// served connections leave no refusal in its log, and a client without TLS is told what the
// endpoint speaks and which options it needs, instead of "is the process running?".

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/WaitFor.h"
#include "system/SocketDir.h"
#include "system/ToolProcess.h"

namespace vantrel_test {
namespace {

using namespace std::chrono_literals;

// A CA, and a certificate from it for the hub and for mwctl, each with its key in one PEM file.
bool makeCertificates(const std::string& dir) {
  const std::string script =
      "cd '" + dir +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=ca "
      "-keyout ca.key -out ca.pem && for n in hub operator; do openssl req -newkey ec -pkeyopt "
      "ec_paramgen_curve:prime256v1 -nodes -subj /CN=$n -keyout $n.key -out $n.csr && openssl x509 -req "
      "-days 1 -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.crt && cat $n.crt $n.key > $n.pem "
      "|| exit 1; done";
  Process openssl("/bin/sh", {"-c", script});
  return openssl.wait(30s) && openssl.exitCode() == 0;
}

class TlsHub : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!makeCertificates(dir_.path())) GTEST_SKIP() << "openssl could not make the test's certificates";
    port_ = freeLoopbackPort();
    hub_ = std::make_unique<Process>(
        VANTREL_PATH,
        std::vector<std::string>{"--set", "orb.endpoint=giop:ssl:127.0.0.1:" + std::to_string(port_), "--set",
                                 "orb.ssl.ca_file=" + dir_.path() + "/ca.pem", "--set",
                                 "orb.ssl.cert_key_file=" + dir_.path() + "/hub.pem"});
    std::string output;
    ASSERT_TRUE(waitFor(
        [&] {
          return runMwctl(withTls({"show", tlsAddress()}), output) || !hub_->running();
        },
        20s, 50ms));
    ASSERT_TRUE(hub_->running()) << hub_->err();
  }

  void TearDown() override {
    if (hub_ && hub_->running()) {
      hub_->signal(SIGTERM);
      EXPECT_TRUE(hub_->wait(20s));
    }
  }

  std::vector<std::string> withTls(std::vector<std::string> args) const {
    args.insert(args.begin(),
                {"--ssl-ca", dir_.path() + "/ca.pem", "--ssl-cert-key", dir_.path() + "/operator.pem"});
    return args;
  }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string tlsAddress() const { return "corbaloc:ssliop:" + hostPort() + "/Vantrel0"; }

  SocketDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> hub_;
};

// omniORB closes its TLS connections without close_notify; each served call used to end in a
// logged "refused a TLS connection ... (decode error)".
TEST_F(TlsHub, ServedConnectionsLeaveNoRefusalInTheLog) {
  for (int i = 0; i < 8; ++i) {
    std::string output;
    ASSERT_TRUE(runMwctl(withTls({"show", tlsAddress()}), output)) << output;
  }
  // The hub logs a refusal as the connection ends; a final call orders it after the ones above.
  std::string output;
  ASSERT_TRUE(runMwctl(withTls({"show", tlsAddress()}), output)) << output;
  EXPECT_EQ(hub_->err().find("refused"), std::string::npos) << hub_->err();
}

struct PlainClientCase {
  const char* name;
  bool corbalocSsl;  // the TLS corbaloc, else HOST:PORT/NAME, which means plain TCP
  const char* says;
};

void PrintTo(const PlainClientCase& c, std::ostream* os) { *os << c.name; }

class PlainClient : public TlsHub, public ::testing::WithParamInterface<PlainClientCase> {};

TEST_P(PlainClient, IsToldTheEndpointSpeaksTlsAndWhichOptionsToGive) {
  const std::string address = GetParam().corbalocSsl ? tlsAddress() : hostPort() + "/Vantrel0";
  std::string output;
  EXPECT_FALSE(runMwctl({"show", address}, output));
  EXPECT_NE(output.find(GetParam().says), std::string::npos) << output;
  EXPECT_NE(output.find("--ssl-ca CA.pem --ssl-cert-key MINE.pem"), std::string::npos) << output;
  EXPECT_EQ(output.find("is the process running"), std::string::npos) << output;
  EXPECT_EQ(output.find("did the process end"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Tls, PlainClient,
    ::testing::Values(PlainClientCase{"PlainAddress", false, "speaks TLS: address it as corbaloc:ssliop:"},
                      PlainClientCase{"TlsCorbaloc", true, "is on a TLS endpoint (giop:ssl:)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel_test
