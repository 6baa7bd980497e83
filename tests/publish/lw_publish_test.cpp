// lw-publish as a publisher runs it: the release tree from packages and a manifest template,
// the stamped installer, and what each refuses without leaving anything half-written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "downloader/download_meta.h"
#include "downloader/signature_document.h"
#include "htmlui/ui_bundle.h"
#include "manifest_text.h"
#include "operations/certificate_table.h"
#include "platform/digest.h"
#include "platform/ed25519.h"
#include "platform/file_read.h"
#include "publish_files.h"

namespace launchweave::publish {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The result of one lw-publish run: status stays -1 unless RunCapturing sets it, and out and err
// hold what the run wrote to stdout and stderr.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built lw-publish program, at the path in LW_PUBLISH, with args, and keeps its status
// and both output streams.
Outcome Publish(const std::vector<std::string>& args) {
  Outcome run;
  run.status = RunCapturing(LW_PUBLISH, args, &run.out, &run.err);
  return run;
}

// The return value of ReadWholeFile is not checked; tests compare the text this returns instead.
std::string Read(const fs::path& path) {
  std::string data;
  platform::ReadWholeFile(path.string(), &data);
  return data;
}

// Parent folders are made first, so a nested package path can be written in one call; the file is
// opened in binary mode and the whole string is written, including any '\0' bytes.
void Write(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Every file below folder, relative to it.
std::vector<std::string> Tree(const fs::path& folder) {
  // A missing folder gives an empty list instead of an iterator error, so "nothing was written"
  // reads as an empty tree whether or not the folder exists. The list is sorted so comparisons do
  // not depend on directory order, and generic_string always uses '/' separators.
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), folder).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A template in the manifest's style: an expression for the type, a size to fill, one to add,
// one of 0, and a comment that must survive.
constexpr char kTemplate[] = R"JS(// Release channel manifest.
var Components = [
  {
    group: 0, sku: "Pro", type: ComponentType.X64 | ComponentType.MustSelect, name: "ProductName",
    program: "Quillmap.exe", version: "$BUILDNUMBER$",
    files: [
      {name: "Quillmap\\$BUILDNUMBER$\\64Bit\\Quillmap 24.msi",
       url: "https://download.brelloc.com/Builds/Q/$BUILDNUMBER$/64Bit/Quillmap%2024.msi",
       param: "/qn TRANSFORMS=${LANG_ID}.mst", size: 352094208, crc: ""},
      {name: "Quillmap\\$BUILDNUMBER$\\64Bit\\1031.mst",
       url: 'https://download.brelloc.com/Builds/Q/$BUILDNUMBER$/64Bit/1031.mst'}
    ]
  },
  {group: 1, sku: "Pro", type: ComponentType.Prerequiste, name: "DotNet",
   files: [{name: "Quillmap\\ndp48-Web.exe", url: "https://download.brelloc.com/Redists/ndp48-Web.exe", size: 0}]}
];
)JS";

// Each test gets its own folder under /tmp, holding three packages and the manifest template;
// TearDown removes the whole folder.
class LwPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/lw-publish-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    packages_ = scratch_ / "packages";
    // The package paths match the template's file names once $BUILDNUMBER$ becomes 24_1_162 and
    // the backslashes become slashes.
    Write(packages_ / "Quillmap/24_1_162/64Bit/Quillmap 24.msi", std::string(3000, 'm'));
    Write(packages_ / "Quillmap/24_1_162/64Bit/1031.mst", "de");
    // Three blocks of the verified download: two whole and a short one.
    std::string big(2 * 1048576 + 17, '\0');
    // 2 * 1048576 + 17 = 2097169 bytes, which makes blocks of 1048576, 1048576 and 17 bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    Write(packages_ / "Quillmap/ndp48-Web.exe", big);
    template_ = scratch_ / "installerlist.js";
    Write(template_, kTemplate);
  }
  // Also called from the refusal loop, together with SetUp, to give each case a fresh folder.
  void TearDown() override { fs::remove_all(scratch_); }

  // Builds "release --build-number 24_1_162", then the extra options, then the three positionals:
  // packages, template and output folder. Extra options are always placed before the positionals.
  Outcome Release(const fs::path& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"release", "--build-number", "24_1_162"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {packages_.string(), template_.string(), out.string()});
    return Publish(args);
  }

  fs::path scratch_;
  fs::path packages_;
  fs::path template_;
};

// A release is checked file by file: each package is copied under the host with a .meta beside it,
// and the manifest is written at the path given by --manifest-url with URLs, sizes and the build
// number filled in.
TEST_F(LwPublishTest, ReleaseServesEveryFileWithItsMetaAndAFilledInManifest) {
  const fs::path host = scratch_ / "host";
  // --base-url replaces the template's host in every served URL; --manifest-url names where the
  // manifest itself is placed below the host.
  Outcome run = Release(host, {"--base-url", "https://127.0.0.1:8443", "--manifest-url",
                               "https://127.0.0.1:8443/Quillmap/24/installerlist.js"});
  ASSERT_EQ(run.status, 0) << run.err;

  // One served file: where it lands below the host, which package it comes from, and the URL the
  // manifest must give for it.
  struct Served {
    const char* path;     // below the host
    const char* package;  // below the packages
    const char* url;
  };
  // Listed in the template's order, because the loop below matches files and size entries to this
  // table by index.
  const Served served[] = {
      {"Builds/Q/24_1_162/64Bit/Quillmap 24.msi", "Quillmap/24_1_162/64Bit/Quillmap 24.msi",
       "https://127.0.0.1:8443/Builds/Q/24_1_162/64Bit/Quillmap%2024.msi"},
      {"Builds/Q/24_1_162/64Bit/1031.mst", "Quillmap/24_1_162/64Bit/1031.mst",
       "https://127.0.0.1:8443/Builds/Q/24_1_162/64Bit/1031.mst"},
      {"Redists/ndp48-Web.exe", "Quillmap/ndp48-Web.exe",
       "https://127.0.0.1:8443/Redists/ndp48-Web.exe"},
  };
  // 1 manifest + 3 files + 3 .meta files = 7 entries; because Tree lists every regular file,
  // nothing else may be left in the host folder.
  std::vector<std::string> expected_tree = {"Quillmap/24/installerlist.js"};
  for (const Served& s : served) {
    expected_tree.push_back(s.path);
    expected_tree.push_back(std::string(s.path) + ".meta");
  }
  std::sort(expected_tree.begin(), expected_tree.end());
  EXPECT_EQ(Tree(host), expected_tree);

  const std::string manifest = Read(host / "Quillmap/24/installerlist.js");
  std::string error;
  // The written manifest is evaluated, and its files come back in template order for the URL
  // checks.
  auto files = EvaluateManifest(manifest, "served", "node", &error);
  ASSERT_TRUE(files) << error;
  ASSERT_EQ(files->size(), std::size(served));
  // Text offsets of each file entry in the manifest, used to read the size value exactly as
  // written.
  auto entries = FindManifestFiles(manifest, &error);
  ASSERT_TRUE(entries) << error;
  for (size_t i = 0; i < std::size(served); ++i) {
    SCOPED_TRACE(served[i].path);
    const std::string package = Read(packages_ / served[i].package);
    EXPECT_EQ(Read(host / served[i].path), package);
    // The meta is rebuilt from the package itself, so a serialized meta that matches shows that
    // release described the same bytes it served.
    auto meta = downloader::MakeDownloadMeta((packages_ / served[i].package).string());
    ASSERT_TRUE(meta);
    auto bytes = downloader::SerializeDownloadMeta(*meta);
    EXPECT_EQ(Read(host / (std::string(served[i].path) + ".meta")),
              std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ((*files)[i].url, served[i].url);
    // Every entry must now have a size equal to its package's length: the .msi's template size
    // 352094208 becomes 3000, the .mst that had no size gains 2, and the redist's size 0 becomes
    // 2097169.
    ASSERT_TRUE((*entries)[i].has_size);
    EXPECT_EQ(manifest.substr((*entries)[i].size_begin,
                              (*entries)[i].size_end - (*entries)[i].size_begin),
              std::to_string(package.size()));
  }
  // The build number everywhere, the rest as the template had it.
  EXPECT_EQ(manifest.find("$BUILDNUMBER$"), std::string::npos);
  EXPECT_THAT(manifest, HasSubstr("version: \"24_1_162\""));
  // The backslashes are doubled in the C++ literal, so the manifest holds
  // Quillmap\\24_1_162\\64Bit\\Quillmap 24.msi as a JavaScript string.
  EXPECT_THAT(manifest, HasSubstr("name: \"Quillmap\\\\24_1_162\\\\64Bit\\\\Quillmap 24.msi\""));
  EXPECT_THAT(manifest, HasSubstr("// Release channel manifest.\n"));
  EXPECT_THAT(manifest, HasSubstr("type: ComponentType.X64 | ComponentType.MustSelect"));
  // ${LANG_ID} is not $BUILDNUMBER$, so it must pass through unchanged.
  EXPECT_THAT(manifest, HasSubstr("param: \"/qn TRANSFORMS=${LANG_ID}.mst\""));

  // A second build goes beside the first; the manifest names the newer one.
  fs::rename(packages_ / "Quillmap/24_1_162", packages_ / "Quillmap/24_1_170");
  run = Publish({"release", "--build-number", "24_1_170", "--base-url", "https://127.0.0.1:8443",
                 "--manifest-url", "https://127.0.0.1:8443/Quillmap/24/installerlist.js",
                 packages_.string(), template_.string(), host.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The files of the earlier build stay on the host; the second release adds beside them and
  // rewrites only the manifest.
  EXPECT_TRUE(fs::exists(host / "Builds/Q/24_1_162/64Bit/1031.mst"));
  EXPECT_TRUE(fs::exists(host / "Builds/Q/24_1_170/64Bit/1031.mst.meta"));
  EXPECT_THAT(Read(host / "Quillmap/24/installerlist.js"), HasSubstr("version: \"24_1_170\""));
}

// Each bad input must end the run with the given status and message and leave the host folder
// empty or absent.
TEST_F(LwPublishTest, ReleaseRefusesBadInputAndWritesNothing) {
  struct Case {
    const char* what;
    std::string template_text;  // empty: the good template
    const char* remove;         // a package to take away first
    std::vector<std::string> options;
    int status;
    const char* message;
  };
  // Only the bad build number case expects status 2; every other case expects 1.
  const Case cases[] = {
      {"missing package", "", "Quillmap/24_1_162/64Bit/1031.mst", {}, 1, "packages missing from"},
      {"syntax error",
       "var Components = [{name: \"a\", url: \"https://h/a\" ;",
       nullptr,
       {},
       1,
       "SyntaxError"},
      {"unknown name",
       "var Components = [{name: \"a\", url: Hosts.main + \"/a\"}];",
       nullptr,
       {},
       1,
       "ReferenceError: Hosts is not defined"},
      {"no Components", "var Parts = [];", nullptr, {}, 1, "does not define the array Components"},
      {"file without url",
       "var Components = [{name: \"C\", files: [{name: \"a\"}]}];",
       nullptr,
       {},
       1,
       "has no text \"name\" and \"url\""},
      {"path outside the tree",
       "var Components = [{name: \"C\", files: [{name: \"x\", url: \"https://h/../x\"}]}];",
       nullptr,
       {},
       1,
       "names no file inside the tree"},
      {"bad build number", "", nullptr, {"--build-number", "24.1"}, 2, "--build-number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // TearDown then SetUp restore the good template and all three packages, so a change made by
    // one case never carries into the next.
    TearDown();
    SetUp();
    // An empty template_text keeps the good template that SetUp wrote.
    if (!c.template_text.empty()) Write(template_, c.template_text);
    if (c.remove != nullptr) fs::remove(packages_ / c.remove);
    const fs::path host = scratch_ / "host";
    Outcome run = Release(host, c.options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    // Tree gives an empty list both when host was never made and when it was made but left empty.
    EXPECT_EQ(Tree(host), std::vector<std::string>{});
  }
}

// The stamped installer's bundle, extracted with unzip as a check independent of our reader.
std::string BundleFile(const fs::path& installer, const std::string& name) {
  // unzip -p prints the named member to stdout; its status and stderr are ignored, so a member
  // that is absent comes back as an empty string.
  std::string out;
  std::string err;
  RunCapturing("unzip", {"-p", installer.string(), name}, &out, &err);
  return out;
}

// Each build option must reach the bundle of the stamped copy in its own form: values as
// installParams assignments, --self-update and --config as Config_ variables, --manifest as
// config/installerlist.js, and --embedded-text outside the bundle.
TEST_F(LwPublishTest, StubCarriesTheBuildParametersAndPassesItsOwnBundleCheck) {
  const fs::path stamped = scratch_ / "QuillmapInstall";
  // This file's bytes are what config/installerlist.js in the bundle must hold.
  Write(scratch_ / "served.js", "var Components = [];\n");
  Outcome run = Publish({"stub",
                         "--download-url",
                         "https://127.0.0.1:8443/Quillmap/24/installerlist.js",
                         "--update-stub-url",
                         "",
                         "--typ-url",
                         "https://127.0.0.1:8443/thanks/",
                         "--channel",
                         "beta",
                         "--self-update",
                         "--param",
                         "VERSION=24.1.0.170",
                         "--config",
                         "Config_Essential=false",
                         "--manifest",
                         (scratch_ / "served.js").string(),
                         "--embedded-text",
                         "partner=aldmere",
                         LW_INSTALLER,
                         stamped.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The stamped copy must keep the owner's execute bit so it can be run directly.
  EXPECT_EQ(fs::status(stamped).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  const std::string params = BundleFile(stamped, "config/installparams.js");
  // --download-url becomes DOWNLOAD_URL, --channel becomes CHNL, and a --param NAME=value keeps
  // NAME as its key.
  for (const char* line :
       {"installParams[\"DOWNLOAD_URL\"] = "
        "\"https://127.0.0.1:8443/Quillmap/24/installerlist.js\";",
        "installParams[\"UPDATE_STUB_URL\"] = \"\";",
        "installParams[\"TYP_URL\"] = \"https://127.0.0.1:8443/thanks/\";",
        "installParams[\"CHNL\"] = \"beta\";", "installParams[\"VERSION\"] = \"24.1.0.170\";"}) {
    EXPECT_THAT(params, HasSubstr(line));
  }
  const std::string config = BundleFile(stamped, "config/config.js");
  EXPECT_THAT(config, HasSubstr("var Config_SupportSelfUpdate = true;"));
  EXPECT_THAT(config, HasSubstr("var Config_Essential = false;"));
  EXPECT_EQ(BundleFile(stamped, "config/installerlist.js"), "var Components = [];\n");
  EXPECT_FALSE(BundleFile(stamped, "Load.html").empty());
  // The embedded text is read through the installer's own reader, not through unzip, since it is
  // checked apart from the bundle.
  EXPECT_EQ(operations::ReadEmbeddedText(stamped.string()), "partner=aldmere");
  // The program before the bundle is the one that was built.
  const std::string built = Read(LW_INSTALLER);
  const std::string copy = Read(stamped);
  EXPECT_EQ(copy.compare(0, 64, built, 0, 64), 0);
}

// Each input that is not an unstamped installer, or any malformed option, must be refused, with no
// output file and no temporary file left in the scratch folder.
TEST_F(LwPublishTest, StubRefusesWhatIsNotAnInstallerAsBuilt) {
  const fs::path once = scratch_ / "once";
  // A copy stamped once here serves as the already stamped input; the assert makes sure that case
  // tests a real stamped file.
  ASSERT_EQ(Publish({"stub", "--channel", "beta", LW_INSTALLER, once.string()}).status, 0);
  const fs::path signed_copy = scratch_ / "signed";
  fs::copy_file(LW_INSTALLER, signed_copy);
  std::string error;
  // A copy of the unstamped installer with a certificate table appended, which the stub verb must
  // count as already stamped.
  ASSERT_TRUE(operations::AppendCertificateTable(signed_copy.string(), {1, 2}, "x", &error));
  Write(scratch_ / "text.exe", "not a program\n");
  // A real Linux program without the installer's pages.
  fs::copy_file("/bin/true", scratch_ / "plain");

  struct Case {
    const char* what;
    std::vector<std::string> args;  // before INSTALLER
    fs::path installer;
    int status;
    const char* message;
  };
  // The last two cases, a setting that is not JSON and a URL that is not one, expect status 2; all
  // the others expect 1.
  const Case cases[] = {
      {"a text file", {}, scratch_ / "text.exe", 1, "not an installer (not a Linux program)"},
      {"a program without pages", {}, scratch_ / "plain", 1, "not an installer"},
      {"already stamped", {}, once, 1, "already stamped"},
      {"already signed", {}, signed_copy, 1, "already stamped (it carries a certificate table)"},
      {"a missing file", {}, scratch_ / "absent", 1, "cannot be read"},
      {"a misspelt parameter",
       {"--param", "DOWNLOADURL=x"},
       LW_INSTALLER,
       1,
       "unknown build parameter DOWNLOADURL"},
      {"a misspelt setting",
       {"--config", "Config_SelfUpdate=true"},
       LW_INSTALLER,
       1,
       "unknown setting Config_SelfUpdate"},
      {"a manifest the pages never load",
       {"--download-url", "https://h/Quillmap/24/manifest.js"},
       LW_INSTALLER,
       1,
       "which the bundle does not have"},
      {"a setting that is not JSON",
       {"--config", "Config_Essential=no"},
       LW_INSTALLER,
       2,
       "not a JSON value"},
      {"a URL that is not one",
       {"--download-url", "download.brelloc.com/x.js"},
       LW_INSTALLER,
       2,
       "must be an http or https URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same output path serves every case, which works only because no case may create it.
    const fs::path out = scratch_ / "out";
    std::vector<std::string> args = {"stub"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {c.installer.string(), out.string()});
    Outcome run = Publish(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(out));
    // Only the top of the scratch folder, where out would have been written, is searched for names
    // containing ".tmp-".
    for (const auto& e : fs::directory_iterator(scratch_)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace launchweave::publish

namespace launchweave::publish {
namespace {

// Goes through the signing path end to end: a key pair from keygen, signatures from release and
// meta checked with the public key, and the public key placed in a stamped stub.
TEST_F(LwPublishTest, SignedReleaseKeygenReleaseMetaAndStub) {
  const fs::path key = scratch_ / "keys/publisher.key";
  const fs::path pub = scratch_ / "keys/publisher.pub";
  fs::create_directories(key.parent_path());
  Outcome run = Publish({"keygen", key.string(), pub.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The private key must end up readable and writable by its owner alone, mode 0600.
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string private_pem = Read(key);
  const std::string public_pem = Read(pub);
  // The public file must be exactly the key derived from the private one.
  EXPECT_EQ(platform::Ed25519PublicKeyOf(private_pem), public_pem);
  // A key is never overwritten, not even half of a pair.
  run = Publish({"keygen", key.string(), (scratch_ / "keys/other.pub").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("never overwritten"));
  EXPECT_EQ(Read(key), private_pem);
  EXPECT_FALSE(fs::exists(scratch_ / "keys/other.pub"));

  // Signing needs the manifest's served path and a private key; nothing is written otherwise.
  const fs::path refused = scratch_ / "refused";
  // A signing key without --manifest-url is refused with status 2; a public key given as the
  // signing key is refused with status 1.
  run = Release(refused, {"--signing-key", key.string()});
  EXPECT_EQ(run.status, 2) << run.err;
  run = Release(refused, {"--signing-key", pub.string(), "--manifest-url",
                          "https://127.0.0.1:8443/Quillmap/24/installerlist.js"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("not an Ed25519 private key"));
  // Neither refused run may have created anything below the refused folder.
  EXPECT_TRUE(Tree(refused).empty());

  const fs::path host = scratch_ / "host";
  run = Release(
      host, {"--base-url", "https://127.0.0.1:8443", "--manifest-url",
             "https://127.0.0.1:8443/Quillmap/24/installerlist.js", "--signing-key", key.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  struct Signed {
    const char* path;     // below the host
    const char* package;  // below the packages
  };
  const Signed served[] = {
      {"Builds/Q/24_1_162/64Bit/Quillmap 24.msi", "Quillmap/24_1_162/64Bit/Quillmap 24.msi"},
      {"Builds/Q/24_1_162/64Bit/1031.mst", "Quillmap/24_1_162/64Bit/1031.mst"},
      {"Redists/ndp48-Web.exe", "Quillmap/ndp48-Web.exe"},
  };
  std::string why;
  for (const Signed& s : served) {
    SCOPED_TRACE(s.path);
    const std::string meta_path = std::string(s.path) + ".meta";
    // Each .meta has a .meta.sig beside it, whose document names the meta's path below the host,
    // the digest and size of the meta, and in described those of the package.
    auto document =
        downloader::OpenSignatureDocument(Read(host / (meta_path + ".sig")), public_pem, &why);
    ASSERT_TRUE(document) << why;
    EXPECT_EQ(document->path, meta_path);
    const std::string meta = Read(host / meta_path);
    EXPECT_EQ(document->signed_file,
              (downloader::SignedDigest{meta.size(), platform::Sha256Hex(meta)}));
    const std::string package = Read(packages_ / s.package);
    ASSERT_TRUE(document->described);
    EXPECT_EQ(*document->described,
              (downloader::SignedDigest{package.size(), platform::Sha256Hex(package)}));
  }
  // The manifest's signature covers the manifest itself and has no described file.
  auto manifest_document = downloader::OpenSignatureDocument(
      Read(host / "Quillmap/24/installerlist.js.sig"), public_pem, &why);
  ASSERT_TRUE(manifest_document) << why;
  const std::string manifest = Read(host / "Quillmap/24/installerlist.js");
  EXPECT_EQ(manifest_document->path, "Quillmap/24/installerlist.js");
  EXPECT_EQ(manifest_document->signed_file,
            (downloader::SignedDigest{manifest.size(), platform::Sha256Hex(manifest)}));
  EXPECT_FALSE(manifest_document->described);

  // A file published on its own (a newer installer): its .meta and the signature of both.
  const fs::path installer = scratch_ / "update/QuillmapInstall";
  Write(installer, "new installer");
  // The --url path without its leading slash, plus ".meta", becomes the document path:
  // ".../launchweave/QuillmapInstall" gives "launchweave/QuillmapInstall.meta"; the .meta and
  // .meta.sig are written beside the input file.
  run = Publish({"meta", "--signing-key", key.string(), "--url",
                 "https://127.0.0.1:8443/launchweave/QuillmapInstall", installer.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  auto installer_document =
      downloader::OpenSignatureDocument(Read(installer.string() + ".meta.sig"), public_pem, &why);
  ASSERT_TRUE(installer_document) << why;
  EXPECT_EQ(installer_document->path, "launchweave/QuillmapInstall.meta");
  EXPECT_EQ(installer_document->described->sha256, platform::Sha256Hex("new installer"));

  // The stub carries the public key where the installer reads it; a private key is refused.
  const fs::path stamped = scratch_ / "QuillmapInstall";
  // The public key must be placed at kPublisherKeyPath in the bundle, byte for byte.
  run = Publish({"stub", "--public-key", pub.string(), LW_INSTALLER, stamped.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(BundleFile(stamped, htmlui::kPublisherKeyPath), public_pem);
  run =
      Publish({"stub", "--public-key", key.string(), LW_INSTALLER, (scratch_ / "wrong").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("not an Ed25519 public key"));
  EXPECT_FALSE(fs::exists(scratch_ / "wrong"));

  // Each verb's help must exit 0 and name its key-related option; keygen's help must name the 0600
  // mode.
  const std::pair<const char*, const char*> helps[] = {{"keygen", "0600"},
                                                       {"release", "--signing-key"},
                                                       {"meta", "--signing-key"},
                                                       {"stub", "--public-key"}};
  for (const auto& [verb, option] : helps) {
    run = Publish({verb, "--help"});
    EXPECT_EQ(run.status, 0) << verb;
    EXPECT_THAT(run.out, HasSubstr(option)) << verb;
  }
}

}  // namespace
}  // namespace launchweave::publish
