// An installer that carries its publisher's key, against a real download host (nginx on
// loopback) whose files lw-publish signed: what was signed is used, and a manifest, .meta,
// package or new installer altered on the host is refused with Md5Error before it is used, run
// or handed over.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "downloader/signature_document.h"
#include "downloader/testing/fault_server.h"
#include "downloader/testing/nginx_server.h"
#include "platform/digest.h"
#include "platform/ed25519.h"
#include "support/install_context.h"
#include "support/registry.h"
#include "workflow/maintenance_test_fixture.h"
#include "workflow/package_digest.h"
#include "workflow/result_codes.h"

namespace launchweave::workflow::testing {
namespace {

namespace fs = std::filesystem;
using downloader::testing::FaultServer;
using downloader::testing::NginxServer;
using launchweave::testing::ReadFile;
using launchweave::testing::WriteFile;

// Bytes that differ from block to block.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 4099) & 0xFF);
  return bytes;
}

class SignedReleaseTest : public MaintenanceTest {
 protected:
  SignedReleaseTest() {
    pair_ = *platform::GenerateEd25519KeyPair();
    publisher_key_ = pair_.public_pem;
  }

  void SetUp() override {
    MaintenanceTest::SetUp();
    key_file_ = scratch_ / "publisher.key";
    WriteFile(key_file_, pair_.private_pem);
    chmod(key_file_.c_str(), 0600);
    served_ = scratch_ / "served";
    downloads_ = scratch_ / "downloads";
    fs::create_directories(served_);
    fs::create_directories(downloads_);
    std::string error;
    nginx_ = NginxServer::Start(served_, &error);
    ASSERT_NE(nginx_, nullptr) << error;
  }

  static void Run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
  }

  // name on the host with its .meta and, signed with key, its .meta.sig.
  void PublishSigned(const std::string& name, const std::string& bytes,
                     const std::string& key = "") {
    WriteFile(served_ + "/" + name, bytes);
    Run(std::string(LW_PUBLISH) + " meta --signing-key '" + (key.empty() ? key_file_ : key) +
        "' --url '" + nginx_->Url("/" + name) + "' '" + served_ + "/" + name + "'");
  }
  // name replaced on the host with its .meta made again, as someone without the key can.
  void ReplaceWithMeta(const std::string& name, const std::string& bytes) {
    WriteFile(served_ + "/" + name, bytes);
    Run(std::string(LW_PUBLISH) + " meta '" + served_ + "/" + name + "'");
  }
  // A manifest (or any file checked as one) with its .sig naming path.
  void PublishSignedManifest(const std::string& name, const std::string& text,
                             const std::string& path) {
    WriteFile(served_ + "/" + name, text);
    downloader::SignatureDocument document;
    document.path = path;
    document.signed_file = {text.size(), platform::Sha256Hex(text)};
    std::string why;
    auto signed_text = downloader::SignDocument(document, pair_.private_pem, &why);
    ASSERT_TRUE(signed_text) << why;
    WriteFile(served_ + "/" + name + ".sig", *signed_text);
  }

  RecordingCallback::Call RunLong(const std::string& name, const std::vector<Variant>& args) {
    auto callback = std::make_shared<RecordingCallback>();
    std::vector<Variant> with_callback = args;
    with_callback.push_back(WorkflowTest::F(callback));
    EXPECT_EQ(Call(name, with_callback), platform::S_OK);
    EXPECT_TRUE(callback->WaitForFinal());
    return callback->Final();
  }

  // Whether nginx was asked for exactly this path (not its .meta or .sig).
  bool Fetched(const std::string& path) {
    for (const std::string& line : nginx_->AccessLog()) {
      if (line.find(" " + path + " ") != std::string::npos ||
          line.find(" " + path + "?") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  platform::Ed25519KeyPair pair_;
  std::string key_file_;
  std::string served_;
  std::string downloads_;
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(SignedReleaseTest, DownloadsOnlyWhatThePublisherSigned) {
  const std::string good = Pattern(2 * 1024 * 1024 + 300, 1);
  const std::string bad = Pattern(2 * 1024 * 1024 + 300, 2);
  const std::string other_key = scratch_ / "other.key";
  Run(std::string(LW_PUBLISH) + " keygen '" + other_key + "' '" + scratch_ / "other.pub" + "'");
  struct Case {
    const char* what;
    bool resume;
    std::function<void(const std::string& name)> tamper;
    int32_t result;
    bool package_fetched;  // whether a byte of the package was asked for
  };
  const Case cases[] = {
      {"intact, verified download", true, nullptr, kNoError, true},
      {"intact, plain transfer", false, nullptr, kNoError, true},
      {"package and .meta replaced together", true,
       [&](const std::string& name) { ReplaceWithMeta(name, bad); }, kMd5Error, false},
      {".meta replaced alone", true,
       [&](const std::string& name) {
         ReplaceWithMeta("scratch.bin", bad);
         fs::copy_file(served_ + "/scratch.bin.meta", served_ + "/" + name + ".meta",
                       fs::copy_options::overwrite_existing);
       },
       kMd5Error, false},
      {"package replaced alone, plain transfer", false,
       [&](const std::string& name) { WriteFile(served_ + "/" + name, bad); }, kMd5Error, true},
      {"signature missing", true,
       [&](const std::string& name) { fs::remove(served_ + "/" + name + ".meta.sig"); }, kMd5Error,
       false},
      {"package, .meta and signature made with another key", true,
       [&](const std::string& name) { PublishSigned(name, bad, other_key); }, kMd5Error, false},
      {"the signed files of another package served in its place", true,
       [&](const std::string& name) {
         PublishSigned("elsewhere.bin", bad);
         for (const char* suffix : {"", ".meta", ".meta.sig"}) {
           fs::copy_file(served_ + "/elsewhere.bin" + suffix, served_ + "/" + name + suffix,
                         fs::copy_options::overwrite_existing);
         }
       },
       kMd5Error, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "package" + std::to_string(index++) + ".bin";
    PublishSigned(name, good);
    if (c.tamper) c.tamper(name);
    const std::string url = nginx_->Url("/" + name);
    const std::string file = downloads_ + "/" + name;
    const auto final_call = RunLong("download", {S(url), S(file), S(""), B(false), B(c.resume)});
    EXPECT_EQ(final_call.result, c.result);
    EXPECT_EQ(Fetched("/" + name), c.package_fetched);
    if (c.result == kNoError) {
      EXPECT_EQ(ReadFile(file), good);
      EXPECT_EQ(RecordedVerifiedDigest(*host_, file),
                (downloader::SignedDigest{good.size(), platform::Sha256Hex(good)}));
    } else {
      EXPECT_FALSE(fs::exists(file)) << "what failed its signature is not kept";
      EXPECT_FALSE(RecordedVerifiedDigest(*host_, file));
      EXPECT_NE(LineStartingWith("Release signature check failed for " + url), "");
    }
  }
}

// A host that answers the signature request without end: the answer is cut at what a signature
// document can be, and the download is refused without a byte of the package.
TEST_F(SignedReleaseTest, AnEndlessSignatureAnswerIsCutAndRefused) {
  FaultServer server([&](FaultServer& s, int fd, const std::string& request) {
    if (request.find(".meta.sig ") == std::string::npos) {
      FaultServer::SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const std::string chunk(64 * 1024, 'x');
    while (!s.stopping() && FaultServer::SendAll(fd, chunk)) {
    }
  });
  const std::string file = downloads_ + "/endless.bin";
  const auto final_call =
      RunLong("download", {S(server.Url("/endless.bin")), S(file), S(""), B(false), B(true)});
  EXPECT_EQ(final_call.result, kMd5Error);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(server.Requests().size(), 1u) << "neither the .meta nor the package was asked for";
  EXPECT_NE(LineStartingWith("Release signature check failed for " + server.Url("/endless.bin") +
                             " (" + file + "): no usable signature document"),
            "");
}

// Replaced alone, a package disagrees with its signed .meta: the verified download never
// completes, and nothing is recorded that would let it run.
TEST_F(SignedReleaseTest, APackageReplacedAloneIsNeverAccepted) {
  PublishSigned("setup.exe", Pattern(1024 * 1024 + 5, 3));
  WriteFile(served_ + "/setup.exe", Pattern(1024 * 1024 + 5, 4));
  const std::string file = downloads_ + "/setup.exe";
  const auto final_call =
      RunLong("download", {S(nginx_->Url("/setup.exe")), S(file), S(""), B(false), B(true)});
  EXPECT_NE(final_call.result, kNoError);
  EXPECT_NE(final_call.result, kRunning);
  EXPECT_FALSE(RecordedVerifiedDigest(*host_, file));
  EXPECT_EQ(CheckPackageBeforeRun(*host_, file), kMd5Error);
}

TEST_F(SignedReleaseTest, ManifestIsAdoptedOnlyWhenItsSignatureHolds) {
  const std::string fresh = "var Components = [{name: \"Fresh\", type: 1}];\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> tamper;
    int32_t result;
  };
  const Case cases[] = {
      {"intact", nullptr, kNoError},
      {"altered after signing",
       [&](const std::string& name) {
         WriteFile(served_ + "/" + name, "var Components = [{name: \"Evil\", type: 1}];\n");
       },
       kMd5Error},
      {"unsigned", [&](const std::string& name) { fs::remove(served_ + "/" + name + ".sig"); },
       kMd5Error},
      {"signed for another path",
       [&](const std::string& name) { PublishSignedManifest(name, fresh, "Quillmap/other.js"); },
       kMd5Error},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "list" + std::to_string(index++) + ".js";
    PublishSignedManifest(name, fresh, name);
    if (c.tamper) c.tamper(name);
    const std::string config = scratch_ / "bundle/config";
    const std::string target = config + "/" + name + ".new";
    fs::create_directories(config);
    WriteFile(target, "old");
    const auto final_call =
        RunLong("updateInstallerList", {S(nginx_->Url("/" + name)), S(target), B(false), B(false)});
    EXPECT_EQ(final_call.result, c.result);
    EXPECT_EQ(ReadFile(target), c.result == kNoError ? fresh : "old");
    // The refused copy is gone, not left beside the manifest for anything to read.
    for (const auto& entry : fs::directory_iterator(config)) {
      EXPECT_EQ(entry.path().filename().string().find("__NEW_FILE__"), std::string::npos);
    }
  }
}

TEST_F(SignedReleaseTest, SelfUpdateHandsOverOnlyASignedInstaller) {
  WriteExecutable(installer_, "old installer");
  const std::string newer = Pattern(1024 * 1024 + 300, 5);
  PublishSigned("QuillmapInstall_v2", newer);
  ReplaceWithMeta("QuillmapInstall_v2", Pattern(1024 * 1024 + 300, 6));
  const int32_t unset = shared_.context->exit_code();
  auto final_call = RunLong("selfUpdate", {S(nginx_->Url("/QuillmapInstall_v2"))});
  EXPECT_EQ(final_call.result, kMd5Error);
  EXPECT_FALSE(fs::exists(scratch_ / "bin/QuillmapInstall_v2"));
  EXPECT_EQ(registry::ReadText(host_->FrameworkKey(), "selfupdate_code"), std::nullopt);
  EXPECT_EQ(shared_.context->exit_code(), unset);

  PublishSigned("QuillmapInstall_v3", newer);
  final_call = RunLong("selfUpdate", {S(nginx_->Url("/QuillmapInstall_v3"))});
  EXPECT_EQ(final_call.result, kNoError);
  EXPECT_EQ(ReadFile(scratch_ / "bin/QuillmapInstall_v3"), newer);
  EXPECT_EQ(shared_.context->exit_code(), kSelfUpdateExitCode);
}

TEST_F(SignedReleaseTest, InstallRunsOnlyTheBytesThatWereVerified) {
  const std::string marker = scratch_ / "ran";
  const std::string script = "#!/bin/sh\necho ran >> '" + marker + "'\nexit 0\n";
  PublishSigned("setup.exe", script);
  const std::string file = downloads_ + "/setup.exe";
  ASSERT_EQ(
      RunLong("download", {S(nginx_->Url("/setup.exe")), S(file), S(""), B(false), B(true)}).result,
      kNoError);
  chmod(file.c_str(), 0755);
  EXPECT_EQ(RunLong("install", {S(file), S(""), I(0)}).result, kNoError);
  EXPECT_EQ(ReadFile(marker), "ran\n");

  // Changed after its check, or never checked: not run.
  WriteExecutable(file, "#!/bin/sh\necho swapped >> '" + marker + "'\n");
  EXPECT_EQ(RunLong("install", {S(file), S(""), I(0)}).result, kMd5Error);
  const std::string unchecked = downloads_ + "/unchecked.exe";
  WriteExecutable(unchecked, script);
  EXPECT_EQ(RunLong("install", {S(unchecked), S(""), I(0)}).result, kMd5Error);
  EXPECT_EQ(ReadFile(marker), "ran\n");
  EXPECT_NE(LineStartingWith("Package " + file + " is not run: signed "), "");
  EXPECT_NE(LineStartingWith("Package " + unchecked + " is not run"), "");
}

// The digest of the bytes about to run (a private copy, or the file read where it is) is held
// against the signed one too: a swap after the first check, as in a run resumed after a restart
// where this process verified nothing itself, is caught where the bytes are.
TEST_F(SignedReleaseTest, TheBytesAboutToRunMustBeTheSignedOnes) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  PublishSigned("setup.exe", script);
  const std::string file = downloads_ + "/setup.exe";
  ASSERT_EQ(
      RunLong("download", {S(nginx_->Url("/setup.exe")), S(file), S(""), B(false), B(true)}).result,
      kNoError);
  const PackageCheck check = SignedDigestCheck(*host_);
  EXPECT_EQ(check(file, platform::Sha256Hex(script)), "");
  EXPECT_NE(check(file, platform::Sha256Hex("#!/bin/sh\necho swapped\n")), "");
  EXPECT_NE(check(downloads_ + "/unchecked.exe", platform::Sha256Hex(script)), "");
}

}  // namespace
}  // namespace launchweave::workflow::testing
