// The certificate authorities that applications of a device root trust.
#include "quillon/device/certificates.h"

#include <gmock/gmock.h>

#include "tests/support/skip.h"
#include "tests/system/launch/running_probe.h"
#include "tests/system/launch/sample_device.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kQuillon[] = QUILLON_BUILD_DIRECTORY "/bin/quillon";
constexpr char kBundle[] = "/usr/share/cert/zqca.pem";
constexpr char kUpdatedBundle[] = "/opt/data/cert/zqca.pem";

class Certificates : public LaunchTest {
 protected:
  CommandResult add(const fs::path& file) const {
    return run({kQuillon, "device", "ca", "add", file, "--device", root()});
  }
};

TEST_F(Certificates, AreThoseOfTheMachineInANewDeviceRoot) {
  if (device::machineCertificates().empty()) {
    QUILLON_SKIP("this machine has no certificate authorities");
  }
  makeDevice("none");
  const std::string machine = contentOf(device::machineCertificates());
  EXPECT_EQ(contentOf(at(kBundle)), machine);
  write(at(kBundle), "own");
  makeDevice("none");
  EXPECT_EQ(contentOf(at(kBundle)), "own");
}

TEST_F(Certificates, AreThoseOfTheEnvironmentIfItNamesAFile) {
  write(fresh("own.pem"), "own");
  setenv("SSL_CERT_FILE", fresh("own.pem").c_str(), 1);
  makeDevice("none");
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(contentOf(at(kBundle)), "own");
}

TEST_F(Certificates, ThatDoNotEndTakeNoTime) {
  constexpr size_t kSize = size_t{15} << 20;
  std::string text;
  while (text.size() < kSize) {
    text += "-----BEGIN CERTIFICATE-----";
  }
  EXPECT_TRUE(device::certificatesIn(text).empty());
}

constexpr char kCertificate[] = "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n";

TEST_F(Certificates, AddedOnesFollowThoseOfTheDevice) {
  makeDevice("none");
  write(at(kBundle), "bundle\n");
  write(fresh("own.pem"), std::string("-----BEGIN PRIVATE KEY-----\nc2VjcmV0\n"
                                      "-----END PRIVATE KEY-----\n") +
                              kCertificate);
  const CommandResult added = add(fresh("own.pem"));
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "1 of 1 certificates added to /opt/data/cert/zqca.pem\n");
  EXPECT_EQ(contentOf(at(kUpdatedBundle)), std::string("bundle\n") + kCertificate);
  EXPECT_THAT(add(fresh("own.pem")).out, StartsWith("0 of 1 "));
  EXPECT_EQ(contentOf(at(kUpdatedBundle)), std::string("bundle\n") + kCertificate);
  EXPECT_EQ(contentOf(at(kBundle)), "bundle\n");
}

TEST_F(Certificates, OfAFileWithoutAnyAreRefused) {
  makeDevice("none");
  write(fresh("own.der"), std::string("\x30\x82\0", 3));
  const CommandResult refused = add(fresh("own.der"));
  EXPECT_EQ(refused.status, 100);
  EXPECT_THAT(refused.err, HasSubstr("holds no certificate in PEM form; convert it: openssl x509"));
  EXPECT_EQ(add(fresh("missing")).status, 100);
  EXPECT_EQ(add("/dev/zero").status, 100);
  EXPECT_FALSE(fs::exists(at(kUpdatedBundle)));
}

class TlsConnections : public RuntimeTest {};

TEST_F(TlsConnections, TrustAnAuthorityThatWasAdded) {
  makeDevice();
  const auto connect = [&] {
    RunningProbe probe(root(), "inhouse");
    return probe.ask("tls /tmp");
  };
  {
    RunningProbe probe(root(), "inhouse");
    ASSERT_EQ(probe.ask("authority /tmp"), "/tmp/authority.pem") << probe.errors();
  }
  EXPECT_EQ(connect(), "not trusted");
  const CommandResult added =
      run({kQuillon, "device", "ca", "add", at("/tmp/authority.pem"), "--device", root()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(connect(), "trusted");
}

}  // namespace
}  // namespace quillon::test
