/*
 * Tests the machine identifier. The fixture places the sealed store under a FakeMachine root and
 * always starts from the placeholder, so a computation that fails to set the id shows up. The
 * tests cover address-to-body layout, the virtual machine signatures and the device path filter.
 * They check the precedence of a stored value over hardware facts, file and folder permissions,
 * and the replacement of unusable stored blobs. They also build a sysfs tree to read from and
 * check that the page operation reveals only the digest.
 */
#include "services/machine_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/data_protection.h"
#include "platform/digest.h"
#include "platform/fake_machine.h"
#include "support/install_context.h"
#include "support/logger.h"

namespace launchweave::services {
namespace {

namespace fs = std::filesystem;

// The body made from 00:1A:2B:3C:4D:5E: its 12 symbols repeated through the 32 non-dash positions.
constexpr char kBody5E[] = "001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C";

TEST(BodyFromAddress, AddressSymbolsRepeatIntoTheGuidLayout) {
  EXPECT_EQ(BodyFromAddress("00:1A:2B:3C:4D:5E"), kBody5E);
  EXPECT_EQ(BodyFromAddress("AB"), "ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB");
  // An address made only of separators has no symbols, so the body is empty.
  EXPECT_EQ(BodyFromAddress("::"), "");
}

TEST(IsVirtualMachine, OnlyExactSignaturePairs) {
  struct Case {
    DmiIdentity identity;
    bool virtual_machine;
  };
  const Case cases[] = {
      {{"VirtualBox", "innotek GmbH"}, true},
      {{"VMware Virtual Platform", "VMware, Inc."}, true},
      {{"Virtual Machine", "Microsoft Corporation"}, true},
      {{"Virtual Machine", "Microsoft Corporation "}, false},
      {{"virtualbox", "innotek GmbH"}, false},
      {{"VirtualBox", "VMware, Inc."}, false},
      {{"ThinkPad X1", "LENOVO"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsVirtualMachine(c.identity), c.virtual_machine)
        << c.identity.model << "/" << c.identity.manufacturer;
  }
}

TEST(IsPhysicalNetworkDevice, SkipsVirtualUsbAndBluetoothDevices) {
  const std::pair<const char*, bool> cases[] = {
      {"/sys/devices/pci0000:00/0000:00:1f.6/net/eno1", true},
      {"/sys/devices/pci0000:00/0000:00:14.3/net/wlp0s20f3", true},
      {"/sys/devices/virtual/net/lo", false},
      {"/sys/devices/virtual/net/docker0", false},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/net/enx001122334455", false},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-10/1-10:1.0/bluetooth/hci0/bnep0", false},
  };
  for (const auto& [path, physical] : cases) {
    EXPECT_EQ(IsPhysicalNetworkDevice(path), physical) << path;
  }
}

class MachineIdTest : public ::testing::Test {
 protected:
  // Under FakeMachine, the common application data folder is root/ProgramData, as the next test
  // checks.
  fs::path store() const { return machine_.root() / "ProgramData" / "UniqueId" / "data"; }
  std::string Compute(const MachineFacts& facts) {
    // Starting from the placeholder makes a call that leaves id untouched easy to see.
    std::string id = kMachineIdPlaceholder;
    EXPECT_TRUE(ComputeMachineIdFrom(facts, store(), &id));
    return id;
  }

  platform::FakeMachine machine_;
};

TEST_F(MachineIdTest, StoredPathIsUnderCommonApplicationData) {
  EXPECT_EQ(StoredIdPath(), store());
}

TEST_F(MachineIdTest, PhysicalIdentifierFromTheSmallestAddressIsStoredAndStable) {
  // The second address is smaller as text, so the identifier comes from ...:5E even though it is
  // listed last.
  MachineFacts facts{DmiIdentity{"ThinkPad", "LENOVO"}, {"00:1A:2B:3C:4D:5F", "00:1A:2B:3C:4D:5E"}};
  EXPECT_EQ(Compute(facts), std::string("P-") + kBody5E);
  EXPECT_EQ(ReadStoredId(store()), std::string("P-") + kBody5E);
  // A second run uses the stored value, whatever the cards say now.
  EXPECT_EQ(Compute(MachineFacts{std::nullopt, {"00:0B:00:00:00:01"}}),
            std::string("P-") + kBody5E);
}

TEST_F(MachineIdTest, StoredFileAndItsFoldersAreTheAccountsOwnWhateverTheUmask) {
  // With umask 0, the 0600 and 0700 modes checked below can only come from the code itself.
  mode_t previous = umask(0);
  Compute(MachineFacts{std::nullopt, {"00:1A:2B:3C:4D:5E"}});
  umask(previous);
  auto mode = [](const fs::path& path) {
    struct stat st {};
    // The value 01 stands for a failed lstat and can never equal the expected modes.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01;
  };
  EXPECT_EQ(mode(store()), 0600u);
  // Both levels of folders made for the store must be 0700, not just the innermost one.
  EXPECT_EQ(mode(store().parent_path()), 0700u);                // UniqueId
  EXPECT_EQ(mode(store().parent_path().parent_path()), 0700u);  // ProgramData
}

TEST_F(MachineIdTest, SmallestAddressWinsAsText) {
  MachineFacts facts{std::nullopt, {"00:1A:00:00:00:00", "00:0B:11:22:33:44"}};
  // "00:0B" sorts before "00:1A"; the symbols 000B11223344 then wrap into the GUID shape.
  EXPECT_EQ(Compute(facts), "P-000B1122-3344-000B-1122-3344000B1122");
}

TEST_F(MachineIdTest, StoredValueOfAnotherLengthOrMachineIsReplaced) {
  fs::create_directories(store().parent_path());
  auto write_blob = [&](const std::string& blob) {
    std::ofstream(store(), std::ios::binary | std::ios::trunc) << blob;
  };
  auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  std::string expected = std::string("P-") + kBody5E;
  MachineFacts facts{std::nullopt, {"00:1A:2B:3C:4D:5E"}};
  // Each blob is unusable: 36 characters with no prefix, the wrong entropy, another machine's
  // secret, bytes that are not sealed data, and an empty file.
  const std::string blobs[] = {
      *platform::ProtectData(utf16("001A2B3C-4D5E-001A-2B3C-4D5E001A2B3C"), kStoredIdEntropy),
      *platform::ProtectData(utf16("P-FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), "otherwd"),
      *platform::ProtectDataWithSecret(
          "another machine", utf16("P-FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), kStoredIdEntropy),
      "not a blob",
      "",
  };
  for (const std::string& blob : blobs) {
    write_blob(blob);
    EXPECT_EQ(Compute(facts), expected);
    // Each unusable blob is overwritten with the newly computed identifier.
    EXPECT_EQ(ReadStoredId(store()), expected);
  }
  // A stored 38-character value from this machine wins over the cards.
  write_blob(
      *platform::ProtectData(utf16("P-FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), kStoredIdEntropy));
  EXPECT_EQ(Compute(facts), "P-FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
}

TEST_F(MachineIdTest, VirtualMachineGetsARandomIdentifierOnceThenKeepsIt) {
  MachineFacts facts{DmiIdentity{"VirtualBox", "innotek GmbH"}, {"00:1A:2B:3C:4D:5E"}};
  std::string first = Compute(facts);
  ASSERT_EQ(first.size(), kRawIdLength);
  EXPECT_EQ(first.substr(0, 2), "V-");
  // The second call reads the stored value instead of drawing a new GUID.
  EXPECT_EQ(Compute(facts), first);
  fs::remove(store());
  // Once the store is deleted, a new random identifier is drawn, which shows it is not derived
  // from the hardware.
  EXPECT_NE(Compute(facts), first);
}

TEST_F(MachineIdTest, NoCardAndNoStoreLeavesThePlaceholder) {
  std::string id = kMachineIdPlaceholder;
  EXPECT_FALSE(ComputeMachineIdFrom(MachineFacts{}, store(), &id));
  EXPECT_EQ(id, kMachineIdPlaceholder);
  // A virtual machine that cannot store its identifier keeps the placeholder too.
  fs::create_directories(machine_.root() / "blocked");
  // A regular file where the UniqueId folder should be makes storing fail, so the virtual machine
  // path cannot succeed.
  std::ofstream(machine_.root() / "blocked" / "UniqueId") << "a file, not a folder";
  EXPECT_FALSE(ComputeMachineIdFrom(MachineFacts{DmiIdentity{"VirtualBox", "innotek GmbH"}, {}},
                                    machine_.root() / "blocked" / "UniqueId" / "data", &id));
  EXPECT_EQ(id, kMachineIdPlaceholder);
}

TEST_F(MachineIdTest, FactsFromASysfsTree) {
  fs::path sys = machine_.root() / "sys";
  auto attribute = [](const fs::path& path, const std::string& value) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << value << "\n";
  };
  attribute(sys / "class/dmi/id/product_name", "Virtual Machine");
  // The trailing space kept by ReadAttribute means this identity is not treated as a virtual
  // machine, so the "P-" path is used.
  attribute(sys / "class/dmi/id/sys_vendor", "Microsoft Corporation ");
  struct Card {
    const char* name;
    const char* device;
    const char* address;
    const char* type;
  };
  // Only lwtest0 and lwtest1 count: lwzero is all zeros, lo is loopback and virtual, lwbr0 is
  // virtual, lwusb0 is USB and bnep0 is Bluetooth.
  const Card cards[] = {
      {"lwtest0", "devices/pci0000:00/0000:00:03.0/net/lwtest0", "00:1a:2b:3c:4d:5e", "1"},
      {"lwtest1", "devices/pci0000:00/0000:00:04.0/net/lwtest1", "00:0b:00:00:00:01", "1"},
      {"lwzero", "devices/pci0000:00/0000:00:05.0/net/lwzero", "00:00:00:00:00:00", "1"},
      {"lo", "devices/virtual/net/lo", "00:00:00:00:00:01", "772"},
      {"lwbr0", "devices/virtual/net/lwbr0", "00:00:00:00:00:02", "1"},
      {"lwusb0", "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/net/lwusb0", "00:00:00:00:00:03",
       "1"},
      {"bnep0", "devices/pci0000:00/0000:00:14.0/usb1/1-10/bluetooth/hci0/bnep0",
       "00:00:00:00:00:04", "1"},
  };
  fs::create_directories(sys / "class/net");
  for (const Card& card : cards) {
    attribute(sys / card.device / "address", card.address);
    attribute(sys / card.device / "type", card.type);
    // The class/net links point two levels up into devices, as on a real system, so resolving them
    // exposes the markers.
    fs::create_directory_symlink(fs::path("../..") / card.device, sys / "class/net" / card.name);
  }
  MachineFacts facts = ReadMachineFacts(sys.string());
  ASSERT_TRUE(facts.identity);
  EXPECT_EQ(facts.identity->model, "Virtual Machine");
  EXPECT_EQ(facts.identity->manufacturer, "Microsoft Corporation ");
  // Directory iteration order is unspecified, so the list is sorted before comparing.
  std::sort(facts.addresses.begin(), facts.addresses.end());
  // The lower-case sysfs addresses come back upper case because, with a test root, they go through
  // ParseMac.
  EXPECT_EQ(facts.addresses, (std::vector<std::string>{"00:0B:00:00:00:01", "00:1A:2B:3C:4D:5E"}));
  // The smallest address gives the symbols 000B00000001, repeated through the GUID shape.
  EXPECT_EQ(Compute(facts), "P-000B0000-0001-000B-0000-0001000B0000");

  // No DMI and no cards at all.
  MachineFacts empty = ReadMachineFacts((machine_.root() / "nothing").string());
  EXPECT_FALSE(empty.identity);
  EXPECT_TRUE(empty.addresses.empty());
}

TEST(ReportedMachineId, Sha256InLowerCaseHexOrEmpty) {
  std::string reported = ReportedMachineId(std::string("P-") + kBody5E);
  // The digest over the low bytes of the UTF-16 units equals the plain SHA-256 of the ASCII
  // identifier.
  EXPECT_EQ(reported, platform::Sha256Hex(std::string("P-") + kBody5E));
  ASSERT_EQ(reported.size(), 64u);
  EXPECT_EQ(reported.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ReportedMachineId(""), "");
}

TEST(GetMachineIdForPage, ReturnsTheDigestNeverTheRawIdentifier) {
  platform::FakeMachine machine;
  InstallContext context;
  context.set_machine_id(std::string("P-") + kBody5E);
  Logger logger;
  // Without a result slot the call returns nothing, but it still logs its name.
  EXPECT_EQ(GetMachineIdForPage(context, &logger, false), "");
  std::string reported = GetMachineIdForPage(context, &logger, true);
  EXPECT_EQ(reported, ReportedMachineId(std::string("P-") + kBody5E));
  logger.Close();
  std::ifstream in(logger.path());
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("EMGetMachineId\n"), std::string::npos) << log;
  EXPECT_NE(log.find("EMGetMachineId Result : " + reported), std::string::npos) << log;
  // Neither the log nor the result may contain the raw body.
  EXPECT_EQ(log.find(kBody5E), std::string::npos);
}

TEST(ComputeMachineId, ThisMachineGivesTheSameIdentifierTwice) {
  platform::FakeMachine machine;
  std::string first;
  // Skipped when this machine yields no identifier; otherwise the second call must return the
  // cached value.
  if (!ComputeMachineId(&first)) GTEST_SKIP() << "no physical network card here";
  std::string second;
  ASSERT_TRUE(ComputeMachineId(&second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), kRawIdLength);
}

}  // namespace
}  // namespace launchweave::services
