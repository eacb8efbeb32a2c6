#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <set>

#include "quillon/partner/sign.h"
#include "tests/support/signing_key.h"
#include "tests/system/commands/command_fixture.h"
#include "tests/system/torture/traced_process.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr int kFailed = 112;
constexpr int kRefused = 115;

class PartnerCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    fs::create_directories(package());
    fs::create_directories(at("tmp"));
    writeFile(at("private.pem"), key().privatePem());
    writeFile(at("public.pem"), key().publicPem());
  }

  static const SigningKey& key() {
    static const SigningKey made = SigningKey::rsa();
    return made;
  }
  std::string at(const std::string& name) const { return (folder() / name).string(); }
  std::string package() const { return at("package"); }
  std::string request() const { return package() + "/ZQPARTNERDLLREQ.dat"; }
  std::string signature() const { return package() + "/ZQPARTNERDLLSIG.sig"; }

  Finished partner(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"partner"});
    return run(commandOf(std::move(arguments)), {{"QUILLON_LOG", "none"}, {"TMPDIR", at("tmp")}});
  }
  Finished sign(const std::string& id = "ID1", const std::string& keyName = "private.pem",
                std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"sign", "--key", at(keyName), "--duid", id, package()});
    return partner(std::move(more));
  }
  Finished verify(const std::string& id = "ID1", const std::string& keyName = "public.pem") {
    return partner({"verify", "--key", at(keyName), "--duid", id, package()});
  }
  std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }
};

TEST_F(PartnerCommandTest, ThePluginAcceptsItsSignatures) {
  const Finished made = sign("ID1", "private.pem", {"--note", "20261121"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "signed '" + package() + "' for the device ID1\n");
  EXPECT_EQ(contentsOf(request()), "ID1:20261121");
  EXPECT_EQ(contentsOf(signature()), key().sign("ID1:20261121"));
  EXPECT_EQ(filesIn(package()).size(), 2U);
  const Finished checked = verify();
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "the plug-in allows access to '" + package() + "'\n");
  EXPECT_EQ(checked.err, "");
  EXPECT_THAT(filesIn(at("tmp")), IsEmpty());
}

TEST_F(PartnerCommandTest, TheOpensslCommandAcceptsItsSignatures) {
  if (run({"/bin/sh", "-c", "openssl version"}).status != 0) {
    QUILLON_SKIP("there is no openssl command");
  }
  ASSERT_EQ(sign().status, 0);
  const Finished checked = run({"/bin/sh", "-c",
                                "openssl dgst -sha256 -verify " + at("public.pem") +
                                    " -signature " + signature() + " " + request()});
  EXPECT_EQ(checked.out, "Verified OK\n");
}

TEST_F(PartnerCommandTest, RefusesIdsThatThePluginCouldNotMatch) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the device id is empty; "},
      {"ID:1", "the device id 'ID:1' contains ':', "},
      {std::string(100, 'd'), "the device id has 100 bytes; "},
      {"ID1\n", "the device id contains a line break or another control character; "},
      {"ID\t1", "the device id contains a line break or another control character; "}};
  for (const auto& [id, message] : cases) {
    const Finished refused = sign(id);
    EXPECT_EQ(refused.status, kFailed);
    EXPECT_THAT(refused.err, StartsWith("quillon: " + message));
    EXPECT_THAT(linesOf(refused.err), ::testing::SizeIs(1));
  }
  EXPECT_THAT(filesIn(package()), IsEmpty());
  EXPECT_EQ(sign(std::string(99, 'd')).status, 0);
  EXPECT_EQ(verify(std::string(99, 'd')).status, 0);
}

TEST_F(PartnerCommandTest, RefusesKeysThatThePluginCouldNotUse) {
  writeFile(at("large.pem"), SigningKey::rsa(4096).privatePem());
  writeFile(at("small.pem"), SigningKey::rsa(1024).privatePem());
  writeFile(at("curve.pem"), SigningKey::ec().privatePem());
  writeFile(at("edwards.pem"), SigningKey::ed25519().privatePem());
  writeFile(at("encrypted.pem"), key().encryptedPrivatePem("secret"));
  writeFile(at("garbage.pem"), std::string("-----BEGIN PRIVATE KEY-----\n\0\n", 30));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"large.pem", "' is an RSA key of 4096 bits, whose signatures have 512 bytes; "},
      {"small.pem", "' is an RSA key of 1024 bits, whose signatures have 128 bytes; "},
      {"curve.pem", "' is an EC key of 256 bits, "},
      {"edwards.pem", "' is an ED25519 key of 256 bits, "},
      {"encrypted.pem", "' is encrypted; decrypt it"},
      {"garbage.pem", "' contains no private key in PEM; "},
      {"public.pem", "' contains no private key in PEM; "},
      {"nothing.pem", "': No such file or directory; "},
      {"tmp", "': not a regular file; "}};
  for (const auto& [name, message] : cases) {
    const Finished refused = sign("ID1", name);
    EXPECT_EQ(refused.status, kFailed);
    EXPECT_THAT(refused.err, AllOf(HasSubstr(name + message), StartsWith("quillon: ")));
  }
  EXPECT_THAT(filesIn(package()), IsEmpty());
}

TEST_F(PartnerCommandTest, ReplacesFilesOnlyWithTheOption) {
  ASSERT_EQ(sign("ID1").status, 0);
  const Finished kept = sign("ID2");
  EXPECT_EQ(kept.status, kFailed);
  EXPECT_EQ(kept.err, "quillon: '" + request() +
                          "' exists already; choose another folder, or give --replace\n");
  EXPECT_EQ(contentsOf(request()), "ID1:");
  EXPECT_EQ(sign("ID2", "private.pem", {"--replace"}).status, 0);
  EXPECT_EQ(contentsOf(request()), "ID2:");
  EXPECT_EQ(verify("ID2").status, 0);
}

TEST_F(PartnerCommandTest, AFailureLeavesNoIncompleteFile) {
  fs::create_directories(request() + "/in the way");
  const Finished failed = sign("ID1", "private.pem", {"--replace"});
  EXPECT_EQ(failed.status, kFailed);
  EXPECT_EQ(failed.err, "quillon: cannot write '" + request() +
                            "': Is a directory; move the folder of that name away\n");
  for (const std::string& name : filesIn(package())) {
    EXPECT_EQ(name.rfind("ZQPARTNERDLL", 0), 0U) << name;
  }
  const Finished nowhere =
      partner({"sign", "--key", at("private.pem"), "--duid", "ID1", at("nowhere")});
  EXPECT_EQ(nowhere.status, kFailed);
  EXPECT_EQ(nowhere.err, "quillon: there is no folder '" + at("nowhere") + "'; create it first\n");
}

// The system calls that write the files. The number of other calls differs between runs.
const std::set<std::uint64_t> kFileCalls = {
#ifdef SYS_rename
    SYS_rename,
#endif
    SYS_renameat, SYS_renameat2, SYS_openat, SYS_write, SYS_fsync, SYS_close};

// Kills the command at each of these calls. Afterwards the folder has the old package, the new one,
// or a signature without a matching request, which the plug-in refuses.
class KilledPartnerCommandTest : public PartnerCommandTest {
 protected:
  void SetUp() override {
    PartnerCommandTest::SetUp();
    const auto run = [](const torture::SystemCall&) { return torture::Verdict::run(); };
    const auto tried = torture::follow([] {}, {run, nullptr});
    if (!tried.allowed) {
      QUILLON_SKIP(tried.reason);
    }
  }

  using Package = std::pair<std::string, std::string>;  // request and signature

  Package inPlace() const { return {contentsOf(request()), contentsOf(signature())}; }
  static Package of(const std::string& id) { return {id + ":", key().sign(id + ":")}; }
  partner::SignOptions optionsFor(const std::string& id) const {
    return {at("private.pem"), id, "", package(), true};
  }

  // The packages that exist after kills of a command that signs for ID2.
  std::set<Package> leftByKills(const std::function<void()>& prepare) {
    std::set<Package> left;
    bool killed = true;
    for (std::size_t last = 1; killed && !HasFailure(); ++last) {
      prepare();
      std::size_t calls = 0;
      const auto kill = [&](const torture::SystemCall& call) {
        const bool counts = kFileCalls.contains(call.number);
        return counts && ++calls == last ? torture::Verdict::kill() : torture::Verdict::run();
      };
      const auto work = [&] {
        if (!partner::sign(optionsFor("ID2"))) {
          std::abort();
        }
      };
      const auto result = torture::follow(work, {kill, nullptr});
      EXPECT_EQ(result.ending, "");
      killed = result.killed;
      left.insert(inPlace());
    }
    return left;
  }
};

TEST_F(KilledPartnerCommandTest, LeavesTheOldPackageOrTheNewOneOrOneThatIsRefused) {
  const Package between{of("ID1").first, of("ID2").second};
  EXPECT_EQ(leftByKills([&] { ASSERT_TRUE(partner::sign(optionsFor("ID1"))); }),
            (std::set<Package>{of("ID1"), between, of("ID2")}));
  writeFile(request(), between.first);
  for (const char* id : {"ID1", "ID2"}) {
    EXPECT_EQ(verify(id).status, kRefused);
  }
  EXPECT_EQ(sign("ID2", "private.pem", {"--replace"}).status, 0);
  EXPECT_EQ(verify("ID2").status, 0);
}

TEST_F(KilledPartnerCommandTest, LeavesNoRequestWithoutItsSignature) {
  EXPECT_EQ(leftByKills([&] {
              fs::remove(request());
              fs::remove(signature());
            }),
            (std::set<Package>{{"", ""}, {"", of("ID2").second}, of("ID2")}));
  fs::remove(request());
  EXPECT_EQ(verify("ID2").status, kRefused);
}

TEST_F(PartnerCommandTest, ExplainsWhatThePluginRefuses) {
  writeFile(at("curve.pem"), SigningKey::ec().publicPem());
  writeFile(at("edwards.pem"), SigningKey::ed25519().publicPem());
  writeFile(at("other.pem"), SigningKey::rsa().publicPem());
  ASSERT_EQ(sign().status, 0);
  const std::string invalid = "verification fail : signature is not valid, ";
  const std::string wanted = "; the policy works with 2048-bit RSA keys only\n";
  const std::vector<std::array<std::string, 3>> cases = {
      {"ID2", "public.pem",
       "verfication fail : duid is not valid, duid comparision is fail... ID2,ID1; sign a request "
       "for this device: quillon partner sign\n"},
      {"ID1", "curve.pem", invalid + "Error Verifying Data : -1" + wanted},
      {"ID1", "edwards.pem", invalid + "Failed to EVP_DigestVerifyInit()" + wanted},
      {"ID1", "private.pem",
       invalid + "Unable to decode public key from the file; extract it: openssl pkey -in "
                 "PRIVATE.pem -pubout\n"},
      {"ID1", "other.pem",
       invalid + "Signature verification fail...; the request was changed or signed with another "
                 "key: quillon partner sign\n"}};
  for (const auto& [id, keyName, message] : cases) {
    const Finished refused = verify(id, keyName);
    EXPECT_EQ(refused.status, kRefused);
    EXPECT_EQ(refused.err, "quillon: the plug-in refuses '" + package() + "': " + message);
  }
  EXPECT_THAT(filesIn(at("tmp")), IsEmpty());
}

TEST_F(PartnerCommandTest, NamesAFileThatIsMissing) {
  const Finished empty = verify();
  EXPECT_EQ(empty.status, kRefused);
  EXPECT_EQ(empty.err,
            "quillon: cannot read '" + request() +
                "': No such file or directory; create a package: quillon partner sign\n");
  const Finished folderless =
      partner({"verify", "--key", at("public.pem"), "--duid", "ID1", at("public.pem")});
  EXPECT_EQ(folderless.status, kRefused);
  EXPECT_EQ(folderless.err, "quillon: cannot read '" + at("public.pem") +
                                "/ZQPARTNERDLLREQ.dat': Not a directory; give a folder whose files "
                                "you may read\n");
  ASSERT_EQ(sign().status, 0);
  const Finished keyless = verify("ID1", "nothing.pem");
  EXPECT_EQ(keyless.status, kFailed);
  EXPECT_EQ(keyless.err,
            "quillon: there is no file '" + at("nothing.pem") + "'; give --key PUBLIC.pem\n");
  EXPECT_EQ(verify("ID1", "tmp").err,
            "quillon: '" + at("tmp") + "' is not a regular file; give --key PUBLIC.pem\n");
  const Finished pluginless = partner({"verify", "--key", at("public.pem"), "--duid", "ID1",
                                       "--plugin", at("nothing.so"), package()});
  EXPECT_EQ(pluginless.status, 103);
  EXPECT_THAT(pluginless.err, StartsWith("quillon: cannot load the plug-in '" + at("nothing.so")));
  EXPECT_THAT(filesIn(at("tmp")), IsEmpty());
}

TEST_F(PartnerCommandTest, ReportsTheRequirementsOfThePackageFiles) {
  ASSERT_EQ(sign().status, 0);
  fs::remove(signature());
  ASSERT_EQ(mkfifo(signature().c_str(), 0600), 0);
  EXPECT_THAT(verify().err, HasSubstr("Failed to open signature file; both files must be regular"));
  fs::remove(signature());
  writeFile(signature(), std::string(255, 'x'));
  EXPECT_THAT(verify().err,
              HasSubstr("corrupted signature file; the file is truncated, or its key "));
}

}  // namespace
}  // namespace quillon::test
