/*
 * Tests the self-update operations the page calls, and the installer-list refresh that shares
 * their download path, against nginx on loopback serving files whose .meta was made by LW_PUBLISH,
 * and against FaultServer handlers for redirects, unparsable or endless answers. SelfUpdateTest
 * adds to MaintenanceTest a served folder, the nginx serving it and the running installer's path.
 * Publish puts a file and its .meta on the host, NeedSelfUpdate reads isNeedSelfUpdate as a
 * property, and RunLong starts a long operation and blocks until its callback's final call.
 */
#include "workflow/self_update.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "downloader/testing/fault_server.h"
#include "downloader/testing/nginx_server.h"
#include "support/install_context.h"
#include "support/registry.h"
#include "workflow/connection_check.h"
#include "workflow/installer_list.h"
#include "workflow/maintenance_test_fixture.h"

namespace launchweave::workflow::testing {
namespace {

namespace fs = std::filesystem;
using downloader::testing::FaultServer;
using downloader::testing::NginxServer;

// Bytes that differ from block to block, so a block compared with the wrong digest fails.
std::string Pattern(size_t size, unsigned seed) {
  // Worked numbers: 1048576 * 131 is a multiple of 256, so without the i / 4099 term every 1 MiB
  // block would hold the same bytes. With it, block 1 starts shifted by 1048576 / 4099 = 255, so a
  // block checked against another block's digest fails.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 4099) & 0xFF);
  return bytes;
}

class SelfUpdateTest : public MaintenanceTest {
 protected:
  // Each test writes the running installer here with WriteExecutable; an update is expected in
  // this same bin folder.
  SelfUpdateTest() { installer_ = scratch_ / "bin/Setup.exe"; }

  void SetUp() override {
    MaintenanceTest::SetUp();
    served_ = scratch_ / "served";
    fs::create_directories(served_);
    std::string error;
    // nginx serves served_, so anything Publish writes is reachable through nginx_->Url; on
    // failure the ASSERT ends the test with the start error.
    nginx_ = NginxServer::Start(served_, &error);
    ASSERT_NE(nginx_, nullptr) << error;
  }

  void Publish(const std::string& name, const std::string& bytes) {
    launchweave::testing::WriteFile(served_ + "/" + name, bytes);
    // LW_PUBLISH writes name.meta beside the file; the block digests in it are what
    // isNeedSelfUpdate and selfUpdate compare against. A nonzero exit fails the test.
    const std::string command =
        std::string(LW_PUBLISH) + " meta '" + served_ + "/" + name + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  bool NeedSelfUpdate(const std::string& url) {
    Variant result;
    // Read as a property: calling it as a method is refused, as MetadataAnswersThatAreNotUsable
    // checks.
    EXPECT_EQ(Call("isNeedSelfUpdate", {S(url)}, &result), platform::S_OK);
    EXPECT_EQ(result.vt, platform::VT_BOOL);
    // Any value other than VARIANT_FALSE counts as true.
    return result.boolean != platform::VARIANT_FALSE;
  }

  RecordingCallback::Call RunLong(const std::string& name, const std::vector<Variant>& args) {
    auto callback = std::make_shared<RecordingCallback>();
    std::vector<Variant> with_callback = args;
    // The callback goes last; the operation returns S_OK at once and reports its result on it
    // later from its own thread.
    with_callback.push_back(WorkflowTest::F(callback));
    EXPECT_EQ(Call(name, with_callback), platform::S_OK);
    EXPECT_TRUE(callback->WaitForFinal());
    return callback->Final();
  }

  std::optional<std::string> FrameworkValue(const std::string& name) {
    // Reads the values selfUpdate leaves under the framework key for the launcher; nullopt when
    // absent.
    return registry::ReadText(host_->FrameworkKey(), name);
  }

  std::string served_;
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(SelfUpdateTest, NeedsUpdateOnlyWhenBlocksDiffer) {
  // 2 MiB + 77 bytes make three blocks of the metadata: two full and one of 77 bytes.
  const std::string current = Pattern(2 * 1024 * 1024 + 77, 1);
  Publish("setup.exe", current);
  WriteExecutable(installer_, current);
  EXPECT_FALSE(NeedSelfUpdate(nginx_->Url("/setup.exe")));
  EXPECT_TRUE(Logged("EMIsNeedSelfUpdate Result: not need update"));

  std::string changed = current;
  // Byte 1 MiB + 5 lies in the second block only, so just that block's digest differs.
  changed[1024 * 1024 + 5] ^= 1;
  WriteExecutable(installer_, changed);
  EXPECT_TRUE(NeedSelfUpdate(nginx_->Url("/setup.exe")));
  EXPECT_TRUE(Logged("EMIsNeedSelfUpdate Result: need update"));

  // A longer file has a block the metadata does not know.
  WriteExecutable(installer_, current + Pattern(1024 * 1024, 2));
  EXPECT_TRUE(NeedSelfUpdate(nginx_->Url("/setup.exe")));

  // Metadata that cannot be reached: no update is attempted.
  WriteExecutable(installer_, changed);
  // missing.exe has no .meta, so nginx does not answer 200, and IsFileUpToDate reports true.
  EXPECT_FALSE(NeedSelfUpdate(nginx_->Url("/missing.exe")));
  // The running file cannot be read: an update is needed.
  fs::remove(installer_);
  // An unreadable running file gives false from IsFileUpToDate, which means an update is needed.
  EXPECT_TRUE(NeedSelfUpdate(nginx_->Url("/setup.exe")));
}

TEST_F(SelfUpdateTest, MetadataAnswersThatAreNotUsable) {
  WriteExecutable(installer_, "installer");
  FaultServer server([](FaultServer&, int fd, const std::string& request) {
    std::string reply;
    // Only the .meta request for moved.exe is redirected; every other request gets a 200 whose
    // body "hello" is not metadata.
    if (request.find("/moved.exe.meta") != std::string::npos) {
      reply = "HTTP/1.1 302 Found\r\nLocation: /garbage.exe.meta\r\nContent-Length: 0\r\n\r\n";
    } else {
      reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    }
    FaultServer::SendAll(fd, reply);
  });
  // A redirect is not followed: the metadata counts as unreachable.
  EXPECT_FALSE(NeedSelfUpdate(server.Url("/moved.exe")));
  // Metadata that does not parse: the file cannot be shown to be current.
  EXPECT_TRUE(NeedSelfUpdate(server.Url("/garbage.exe")));
  // Nobody listening.
  EXPECT_FALSE(NeedSelfUpdate(
      "http://127.0.0.1:" + std::to_string(downloader::testing::FindFreePort()) + "/x.exe"));
  // Used only as a method whose result is read.
  EXPECT_EQ(Call("isNeedSelfUpdate", {S(server.Url("/x.exe"))}, nullptr, platform::DISPATCH_METHOD),
            platform::DISP_E_MEMBERNOTFOUND);
}

TEST_F(SelfUpdateTest, SkipAndSilentFromArguments) {
  struct Case {
    std::vector<std::string> args;
    bool skip;
    bool silent;
  } cases[] = {
      {{"run=1", "update=0", "shortcut=/home/u/Setup.exe"}, true, false},
      {{"UPDATE=0"}, true, false},
      {{"update=01", "/qn"}, false, true},
      {{"/QN"}, false, true},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    SetArguments(c.args);
    Variant skip;
    Variant silent;
    ASSERT_EQ(Call("isSkipSelfUpdate", {}, &skip), platform::S_OK);
    ASSERT_EQ(Call("isSilentLaunchStub", {}, &silent), platform::S_OK);
    EXPECT_EQ(skip.boolean != platform::VARIANT_FALSE, c.skip);
    EXPECT_EQ(silent.boolean != platform::VARIANT_FALSE, c.silent);
  }
  // The cases produce both outcomes of each operation, so all four result lines must appear in the
  // log.
  EXPECT_TRUE(Logged("EMIsSkipUpdate Result: skipUpdate"));
  EXPECT_TRUE(Logged("EMIsSkipUpdate Result: update"));
  EXPECT_TRUE(Logged("EMIsSilentLaunchStub Result: launch silently"));
  EXPECT_TRUE(Logged("EMIsSilentLaunchStub Result: launch normal"));
}

TEST_F(SelfUpdateTest, DownloadsBesideItselfUnderUpdateName) {
  const std::string newer = Pattern(1024 * 1024 + 300, 5);
  Publish("setup.exe", newer);
  WriteExecutable(installer_, "old installer");
  // The URL's name "setup.exe" equals "Setup.exe" without regard to case, so the download is named
  // Setup_update.exe and cannot overwrite the running file.
  const auto final_call = RunLong("selfUpdate", {S(nginx_->Url("/setup.exe"))});
  EXPECT_EQ(final_call.result, 0);
  EXPECT_TRUE(launchweave::testing::ReadFile(scratch_ / "bin/Setup_update.exe") == newer);
  // The running installer is left as it was; replacing it is left to the launcher.
  EXPECT_EQ(launchweave::testing::ReadFile(installer_), "old installer");
  EXPECT_EQ(FrameworkValue("update_stub_name"), "Setup_update.exe");
  EXPECT_EQ(FrameworkValue("selfupdate_code"), "197800");
  // Success also sets the process exit code the launcher reads to hand off.
  EXPECT_EQ(shared_.context->exit_code(), kSelfUpdateExitCode);
  EXPECT_TRUE(Logged("Download " + nginx_->Url("/setup.exe") + " finished."));
}

TEST_F(SelfUpdateTest, FailedDownloadAsksForNoHandOff) {
  WriteExecutable(installer_, "old installer");
  const int32_t unset = shared_.context->exit_code();
  // A name that differs from the installer's keeps its own name, so a failed download would show
  // up as bin/QuillmapInstall_v2.exe.
  const auto final_call = RunLong("selfUpdate", {S(nginx_->Url("/QuillmapInstall_v2.exe"))});
  EXPECT_NE(final_call.result, 0);
  EXPECT_NE(final_call.result, 10);
  EXPECT_FALSE(fs::exists(scratch_ / "bin/QuillmapInstall_v2.exe"));
  // Failure writes no registry value and leaves the exit code unchanged, so the launcher starts
  // nothing.
  EXPECT_EQ(FrameworkValue("selfupdate_code"), std::nullopt);
  EXPECT_EQ(shared_.context->exit_code(), unset);
}

// An update whose bytes disagree with its .meta (a publishing mistake, or a file replaced without
// its .meta) ends after the attempts, each re-fetching only the block that disagrees, and asks for
// no hand-off.
TEST_F(SelfUpdateTest, AnUpdateThatDisagreesWithItsMetaEndsWithoutAHandOff) {
  // 3 MiB + 300 bytes make four blocks; the .meta is made from these bytes before one of them is
  // changed on the host.
  const std::string newer = Pattern(3 * 1024 * 1024 + 300, 6);
  Publish("setup.exe", newer);
  std::string changed = newer;
  // Byte 2 MiB + 9 falls in block 2, which spans bytes 2097152 to 3145727 (2 * 1048576 to 3 *
  // 1048576 - 1).
  changed[2 * 1024 * 1024 + 9] ^= 1;
  // Rewrites only the file, so its .meta still describes the original bytes.
  launchweave::testing::WriteFile(served_ + "/setup.exe", changed);
  WriteExecutable(installer_, "old installer");
  const auto final_call = RunLong("selfUpdate", {S(nginx_->Url("/setup.exe"))});
  EXPECT_EQ(final_call.result, 4);
  // Ten pauses go with the ten re-fetches of the bad block before the operation gives up with
  // result 4.
  EXPECT_EQ(pauses_.load(), 10);
  EXPECT_FALSE(fs::exists(scratch_ / "bin/Setup_update.exe"));
  EXPECT_EQ(FrameworkValue("selfupdate_code"), std::nullopt);
  // The first attempt brings the file and asks once more for the bad block; each later attempt
  // asks only for that block.
  std::vector<std::string> ranges;
  for (const std::string& line : nginx_->AccessLog()) {
    if (line.starts_with("GET /setup.exe "))
      ranges.push_back(
          line.substr(line.find('|') + 1, line.find('|', line.find('|') + 1) - line.find('|') - 1));
  }
  std::vector<std::string> expected = {"bytes=0-" + std::to_string(newer.size() - 1)};
  expected.insert(expected.end(), 10, "bytes=2097152-3145727");
  EXPECT_EQ(ranges, expected);
}

TEST_F(SelfUpdateTest, SelfUpdateFileNames) {
  EXPECT_EQ(SelfUpdateFileName("http://h/d/setup.exe", "Setup.exe"), "Setup_update.exe");
  // Names equal without regard to case give the part before the first "." of own_name, "Quillmap",
  // plus "_update.exe".
  EXPECT_EQ(SelfUpdateFileName("http://h/d/quillmap.v2.exe", "Quillmap.V2.EXE"),
            "Quillmap_update.exe");
  EXPECT_EQ(SelfUpdateFileName("http://h/d/QuillmapInstall_25.exe", "QuillmapInstall"),
            "QuillmapInstall_25.exe");
  // __NEW_FILE__ goes before the file's extension; a name without one is returned as it is, and a
  // "." in a folder name such as v1.2 is not taken as an extension.
  EXPECT_EQ(InstallerListTemporaryName("/c/installerlist.js"), "/c/installerlist__NEW_FILE__.js");
  EXPECT_EQ(InstallerListTemporaryName("/c/installerlist"), "/c/installerlist");
  EXPECT_EQ(InstallerListTemporaryName("/c/v1.2/installerlist.js"),
            "/c/v1.2/installerlist__NEW_FILE__.js");
  EXPECT_EQ(InstallerListTemporaryName("/c/v1.2/installerlist"), "/c/v1.2/installerlist");
}

TEST_F(SelfUpdateTest, InstallerListReplacedOnlyAfterCompleteDownload) {
  // A "." in the folder's name is not the file's extension.
  const std::string manifest = scratch_ / "Quillmap 24.1/installerlist.js";
  WriteExecutable(manifest, "var list = 'old';");
  Publish("installerlist.js", "var list = 'new';");
  // The manifest is downloaded to the __NEW_FILE__ name and only then put in place, so the
  // temporary file is gone after success.
  auto done = RunLong("updateInstallerList",
                      {S(nginx_->Url("/installerlist.js")), S(manifest), B(true), B(true)});
  EXPECT_EQ(done.result, 0);
  EXPECT_EQ(launchweave::testing::ReadFile(manifest), "var list = 'new';");
  EXPECT_FALSE(fs::exists(scratch_ / "Quillmap 24.1/installerlist__NEW_FILE__.js"));
  EXPECT_TRUE(Logged("Update installerlist " + nginx_->Url("/installerlist.js") + " finished to " +
                     manifest));

  auto failed =
      RunLong("updateInstallerList", {S(nginx_->Url("/gone.js")), S(manifest), B(false), B(false)});
  EXPECT_NE(failed.result, 0);
  EXPECT_EQ(launchweave::testing::ReadFile(manifest), "var list = 'new';");
  EXPECT_TRUE(Logged("EMUpdateInstallerList " + nginx_->Url("/gone.js") + " " + manifest + " 0 0"));

  // A name without an extension is downloaded in place.
  const std::string bare = scratch_ / "Quillmap 24.1/list";
  // For a name without an extension the temporary name is the target itself, so the download goes
  // straight there.
  auto in_place = RunLong("updateInstallerList",
                          {S(nginx_->Url("/installerlist.js")), S(bare), B(false), B(false)});
  EXPECT_EQ(in_place.result, 0);
  EXPECT_EQ(launchweave::testing::ReadFile(bare), "var list = 'new';");
}

// A hostile or broken host that answers the manifest refresh without end: the refresh stops at
// what a manifest can be, says so, is not tried again, and the manifest stays as it was.
TEST_F(SelfUpdateTest, AnEndlessManifestRefreshStopsAtItsBound) {
  FaultServer endless([](FaultServer& self, int fd, const std::string&) {
    // The 200 answer carries no Content-Length, so only the client's limit stops the body; chunks
    // are sent until the server stops or a send fails.
    if (!FaultServer::SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
    const std::string chunk(64 * 1024, ';');
    while (!self.stopping() && FaultServer::SendAll(fd, chunk)) {
    }
  });
  const std::string manifest = scratch_ / "installerlist.js";
  launchweave::testing::WriteFile(manifest, "var list = 'old';");
  const auto done = RunLong("updateInstallerList",
                            {S(endless.Url("/installerlist.js")), S(manifest), B(false), B(false)});
  EXPECT_EQ(done.result, 4);
  EXPECT_EQ(launchweave::testing::ReadFile(manifest), "var list = 'old';");
  const std::string temporary = scratch_ / "installerlist__NEW_FILE__.js";
  // The temporary copy may remain, but never longer than kMaxInstallerListBytes.
  EXPECT_LE(fs::exists(temporary) ? fs::file_size(temporary) : 0, kMaxInstallerListBytes);
  EXPECT_EQ(endless.Requests().size(), 1u) << "an overlong answer is not asked for again";
  EXPECT_EQ(CountLogged("Download " + endless.Url("/installerlist.js") +
                        " refused: the answer is longer than the 4194304 bytes it can be"),
            1);
}

// An installer that came over https (its DOWNLOAD_URL) refreshes its manifest and updates itself
// only over https: a plain address is refused before any request is made.
TEST_F(SelfUpdateTest, AnInstallerFromAnHttpsAddressRefusesAPlainManifestAndUpdate) {
  Publish("list.js", "var list = 'planted';");
  Publish("setup.exe", "planted installer");
  // With https_downloads_only set, both plain-http operations give 4 and nginx's access log stays
  // empty, so the refusal comes before any request.
  shared_.context->set_https_downloads_only(true);
  const std::string manifest = scratch_ / "installerlist.js";
  launchweave::testing::WriteFile(manifest, "var list = 'old';");
  EXPECT_EQ(
      RunLong("updateInstallerList", {S(nginx_->Url("/list.js")), S(manifest), B(false), B(false)})
          .result,
      4);
  EXPECT_EQ(launchweave::testing::ReadFile(manifest), "var list = 'old';");
  EXPECT_EQ(RunLong("selfUpdate", {S(nginx_->Url("/setup.exe"))}).result, 4);
  EXPECT_FALSE(fs::exists(scratch_ / "bin/Setup_update.exe"));
  EXPECT_TRUE(nginx_->AccessLog().empty());
  EXPECT_EQ(CountLogged("Download " + nginx_->Url("/list.js") +
                        " refused: the installer came "
                        "over https, a plain http download is not trusted"),
            1);
}

// A publisher whose server certificate comes from its own authority, which this machine trusts
// only through SSL_CERT_FILE: the check, the download and the connection test all use it.
TEST_F(SelfUpdateTest, HttpsAgainstAPrivateAuthorityNamedBySslCertFile) {
  const std::string pki = scratch_ / "pki";
  fs::create_directories(pki);
  launchweave::testing::WriteFile(pki + "/server.ext", "subjectAltName=IP:127.0.0.1\n");
  const std::string make_pki =
      "cd '" + pki +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Test Publisher CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
      "-keyout ca.key -out ca.pem && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key "
      "-out server.csr && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 "
      "-extfile server.ext -out server.pem";
  ASSERT_EQ(std::system(("(" + make_pki + ") >/dev/null 2>&1").c_str()), 0);
  NginxServer::Tls tls{pki + "/server.pem", pki + "/server.key"};
  std::string error;
  auto https = NginxServer::Start(served_, &error, &tls);
  ASSERT_NE(https, nullptr) << error;
  const std::string newer = Pattern(1024 * 1024 + 300, 9);
  Publish("setup.exe", newer);
  WriteExecutable(installer_, "old installer");
  const std::string url = https->Url("/setup.exe");
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  // Saved so the variable can be restored at the end of the test.
  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::string saved_value = saved != nullptr ? saved : "";
  // Without the authority the metadata cannot be fetched, which asks for no update.
  setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  EXPECT_FALSE(NeedSelfUpdate(url));
  EXPECT_FALSE(CheckConnection(url));

  setenv("SSL_CERT_FILE", (pki + "/ca.pem").c_str(), 1);
  // "old installer" differs from the served blocks, so once the .meta is fetched over TLS an
  // update is needed.
  EXPECT_TRUE(NeedSelfUpdate(url)) << "the metadata came over TLS and the blocks differ";
  EXPECT_TRUE(CheckConnection(url));
  const auto final_call = RunLong("selfUpdate", {S(url)});
  EXPECT_EQ(final_call.result, 0);
  EXPECT_TRUE(launchweave::testing::ReadFile(scratch_ / "bin/Setup_update.exe") == newer);
  // With the running file now equal to the served one, every block matches and no update is
  // needed.
  WriteExecutable(installer_, newer);
  EXPECT_FALSE(NeedSelfUpdate(url));

  if (saved != nullptr) {
    setenv("SSL_CERT_FILE", saved_value.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace
}  // namespace launchweave::workflow::testing
