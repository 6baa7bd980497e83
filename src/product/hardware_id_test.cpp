/*
 * Tests the hardware id against registry values read and written through the default hive, inside
 * a fake machine that each test fixture creates. Helpers read a value as text, write one, and
 * build the expected id from a text, so each test only states the text that should be hashed. The
 * tests cover the joined text, the stored pieces, how the network piece persists, trimming and
 * expansion of stored values, disabled cards, missing or over-long pieces, the code page used for
 * hashing, and reading facts from a sysfs tree the test builds.
 */
#include "product/hardware_id.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/digest.h"
#include "platform/registry_hive.h"
#include "platform/text.h"
#include "services/fake_machine.h"

namespace launchweave::product {
namespace {

namespace fs = std::filesystem;

// kHardwareIdKey without its HKEY_CURRENT_USER root; the helpers pass that root separately as
// RegRoot::kCurrentUser.
constexpr char kKey[] = "Software\\Aldmere\\Tarvik";

// Returns nullopt both when there is no hive and when the query fails, so a test can assert that a
// value was never written.
std::optional<std::string> Value(const std::string& name) {
  auto hive = platform::RegistryHive::Default();
  platform::RegValue value;
  if (!hive || hive->QueryValue(platform::RegRoot::kCurrentUser, kKey, platform::RegView::k64, name,
                                &value) != platform::kErrorSuccess) {
    return std::nullopt;
  }
  return platform::RegDataAsString(value.data);
}

// Writes through the 64-bit view, the same one Value reads; the type lets a test store an
// expandable string.
void SetValue(const std::string& name, const std::string& text, uint32_t type = platform::kRegSz) {
  platform::RegistryHive::Default()->SetValue(platform::RegRoot::kCurrentUser, kKey,
                                              platform::RegView::k64, name, type,
                                              platform::RegStringData(text));
}

// The expected id: AsciiUpper turns the digest's digits upper case to match the id, and "V2" goes
// in front.
std::string Id(const std::string& text) {
  return "V2" + platform::AsciiUpper(platform::Md5Hex(text));
}

// The fixture's FakeMachine lasts for one test, and the tests read the registry as if it started
// without values from earlier tests.
class HardwareId : public ::testing::Test {
 protected:
  services::FakeMachine machine_;
};

// Two cards with indexes 2 and 5, so the highest-index rule picks the second address, the one
// ending in 5F.
HardwareFacts SampleFacts() {
  HardwareFacts facts;
  facts.system = {"Brelloc", "Q-1"};
  facts.board = {"BoardCo", "B123"};
  facts.bios = {"BiosCo", "S456"};
  facts.adapters = {{2, "00:1A:2B:3C:4D:5E", 0}, {5, "00:1A:2B:3C:4D:5F", 0}};
  return facts;
}

TEST_F(HardwareId, TextHashAndStoredPieces) {
  const std::string id = ComputeHardwareIdFrom(SampleFacts());
  // The text is the system, board and bios pieces, each as manufacturer|property, followed by the
  // network piece.
  EXPECT_EQ(id, Id("Brelloc|Q-1|BoardCo|B123|BiosCo|S456|00:1A:2B:3C:4D:5F"));
  EXPECT_EQ(id.size(), 34u);
  EXPECT_EQ(Value("model"), "Brelloc|Q-1");
  EXPECT_EQ(Value("board"), "BoardCo|B123");
  EXPECT_EQ(Value("bios"), "BiosCo|S456");
  EXPECT_EQ(Value("networkcard"), "00:1A:2B:3C:4D:5F");
  EXPECT_EQ(Value("HFNCv2"), "00:1A:2B:3C:4D:5F");  // the highest index wins
  EXPECT_EQ(Value("cardnumber"), "5");
  EXPECT_EQ(Value("2"), "00:1A:2B:3C:4D:5E");
  // Each card gets its own value, named by its decimal index.
  EXPECT_EQ(Value("5"), "00:1A:2B:3C:4D:5F");
  // Stored without a terminating zero.
  platform::RegValue raw;
  platform::RegistryHive::Default()->QueryValue(platform::RegRoot::kCurrentUser, kKey,
                                                platform::RegView::k64, "HFNCv2", &raw);
  // 17 address characters at two bytes each, with no room for a terminating zero.
  EXPECT_EQ(raw.data.size(), 17u * 2);
}

TEST_F(HardwareId, StoredNetworkPieceSurvivesNewCards) {
  const std::string first = ComputeHardwareIdFrom(SampleFacts());
  HardwareFacts changed = SampleFacts();
  changed.adapters = {{9, "AA:BB:CC:DD:EE:FF", 0}};
  // Card 9 is new and would win on index, but the stored HFNCv2 is read first, so the id does not
  // change.
  EXPECT_EQ(ComputeHardwareIdFrom(changed), first);
  // Without the stored value the cards are enumerated again.
  platform::RegistryHive::Default()->DeleteValue(platform::RegRoot::kCurrentUser, kKey,
                                                 platform::RegView::k64, "HFNCv2");
  EXPECT_EQ(ComputeHardwareIdFrom(changed),
            Id("Brelloc|Q-1|BoardCo|B123|BiosCo|S456|AA:BB:CC:DD:EE:FF"));
  EXPECT_EQ(Value("HFNCv2"), "AA:BB:CC:DD:EE:FF");
}

TEST_F(HardwareId, StoredValuesAreTrimmedOrExpanded) {
  // Blanks, a tab and a newline around the stored text are dropped before it is used.
  SetValue("HFNCv2", " \t00:11:22\n");
  EXPECT_EQ(NetworkPiece({}), "00:11:22");
  setenv("LW_TEST_CARD", "from-env", 1);
  // An expandable string: a known variable is expanded, and an unknown one stays as written,
  // percent signs included.
  SetValue("HFNCv2", "%LW_TEST_CARD%-%LW_NO_SUCH_VARIABLE%", platform::kRegExpandSz);
  EXPECT_EQ(NetworkPiece({}), "from-env-%LW_NO_SUCH_VARIABLE%");
  unsetenv("LW_TEST_CARD");
}

TEST_F(HardwareId, DisabledCardUsesItsStoredAddressWithoutFullStops) {
  // The disabled card's stored value contains full stops; NetworkPiece removes them and writes the
  // result back under the same name.
  SetValue("7", "00.1A.2B.3C.4D.60");
  std::vector<NetworkAdapter> adapters = {
      {3, "00:1A:2B:3C:4D:5E", 0}, {7, std::nullopt, 22}, {8, std::nullopt, 0}};
  EXPECT_EQ(NetworkPiece(adapters), "001A2B3C4D60");
  EXPECT_EQ(Value("7"), "001A2B3C4D60");
  EXPECT_EQ(Value("cardnumber"), "7");
}

TEST_F(HardwareId, MissingPieces) {
  HardwareFacts facts;
  facts.system = {"Brelloc", "Q-1"};
  facts.adapters = {{1, "00:1A:2B:3C:4D:5E", 0}};
  // Board and BIOS give nothing: the system and network pieces, joined by one "|".
  EXPECT_EQ(ComputeHardwareIdFrom(facts), Id("Brelloc|Q-1|00:1A:2B:3C:4D:5E"));

  // No system piece: the text begins with "|"; no card: nothing is stored under HFNCv2.
  services::FakeMachine fresh;
  HardwareFacts partial;
  // Board knows only its manufacturer and bios only its property, so each of these pieces is half
  // known.
  partial.board = {"BoardCo", std::nullopt};
  partial.bios = {std::nullopt, "S456"};
  EXPECT_EQ(ComputeHardwareIdFrom(partial), Id("|BoardCo||S456"));
  EXPECT_EQ(Value("HFNCv2"), std::nullopt);
}

TEST_F(HardwareId, PiecesOf260CharactersOrMoreDoNotCount) {
  // 259 characters still count. At 260 the system piece drops out but its separator stays at the
  // front, while the empty bios leaves no separator.
  EXPECT_EQ(HardwareIdText(std::string(259, 'a'), "b", "", "n"), std::string(259, 'a') + "|b|n");
  EXPECT_EQ(HardwareIdText(std::string(260, 'a'), "b", "", "n"), "|b|n");
}

TEST_F(HardwareId, HashedInTheAnsiCodePage) {
  // Text arrives as UTF-8 and is converted to the ANSI code page before it is hashed.
  EXPECT_EQ(HardwareIdFromText("Caf\xC3\xA9 \xE2\x82\xAC"), Id("Caf\xE9 \x80"));
  // Characters the code page lacks are hashed as "?" in their place.
  EXPECT_EQ(HardwareIdFromText("\xE4\xB8\xAD\xF0\x9F\x98\x80"), Id("??"));
  EXPECT_EQ(HardwareIdFromText(""), "V2D41D8CD98F00B204E9800998ECF8427E");
}

// Builds a small sysfs tree with DMI files but no serial numbers, and three interfaces that
// class/net links to device directories.
TEST_F(HardwareId, FactsFromSysfs) {
  const fs::path sys = machine_.root() / "sys";
  const fs::path dmi = sys / "class/dmi/id";
  fs::create_directories(dmi);
  std::ofstream(dmi / "sys_vendor") << "Brelloc\n";
  std::ofstream(dmi / "product_name") << "Q-1\n";
  std::ofstream(dmi / "board_vendor") << "BoardCo\n";
  const fs::path devices = sys / "devices";
  // In flags, 0x1 is the up bit: eth0 (0x1003) is up with an address, eth1 (0x1002) is down with
  // an empty address file, and lo sits under virtual.
  for (auto [name, index, path, address, flags] :
       {std::tuple{"eth0", "2", "pci0000:00/0000:00:03.0/net/eth0", "02:fc:00:00:00:01\n",
                   "0x1003"},
        std::tuple{"eth1", "4", "pci0000:00/0000:00:04.0/net/eth1", "\n", "0x1002"},
        std::tuple{"lo", "1", "virtual/net/lo", "00:00:00:00:00:00\n", "0x9"}}) {
    fs::create_directories(devices / path);
    std::ofstream(devices / path / "ifindex") << index << "\n";
    std::ofstream(devices / path / "address") << address;
    std::ofstream(devices / path / "flags") << flags << "\n";
    fs::create_directories(sys / "class/net");
    fs::create_directory_symlink(devices / path, sys / "class/net" / name);
  }
  HardwareFacts facts = ReadHardwareFacts(sys.string());
  EXPECT_EQ(facts.system.manufacturer, "Brelloc");
  EXPECT_EQ(facts.system.property, "Q-1");
  EXPECT_EQ(facts.board.property, std::nullopt);  // serials are root's
  ASSERT_EQ(facts.adapters.size(), 2u);           // no virtual devices
  EXPECT_EQ(facts.adapters[0].index, 2);
  // Lower-case hex in the address file comes back upper case.
  EXPECT_EQ(facts.adapters[0].mac, "02:FC:00:00:00:01");
  EXPECT_EQ(facts.adapters[1].index, 4);
  EXPECT_EQ(facts.adapters[1].mac, std::nullopt);
  // A card that is down and has no address is reported as disabled, with code 22.
  EXPECT_EQ(facts.adapters[1].config_error, 22);  // down and without an address
}

}  // namespace
}  // namespace launchweave::product
