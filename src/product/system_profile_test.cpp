/*
 * Pins the profile code down: BuildTrackData is compared byte for byte with a document assembled
 * from Head and kCoreBlock for a fixed sample profile, SplitEventData is checked against a table
 * of valid and invalid strings, and the name, memory, cutting and summary helpers are checked case
 * by case. One test reads facts on a FakeMachine, first with no registry values and then after
 * writing the two it looks for.
 */
#include "product/system_profile.h"

#include <gtest/gtest.h>

#include "platform/registry_hive.h"
#include "services/fake_machine.h"

namespace launchweave::product {
namespace {

// Configuration and facts chosen so every derived field is known: architecture 9 gives bitness 64
// and architecture x86, 16 << 30 bytes gives 16GB, and build 19045 with UBR 4291 gives 19045.4291.
// Language and licence fields are empty, so kCoreBlock leaves them out.
SystemProfile SampleProfile() {
  TrackerConfiguration c;
  c.product_name = "Quillmap";
  c.app_name = "Quillmap Windows";
  c.build_number = "162";
  c.hwid = "V2" + std::string(32, 'A');
  ProfileFacts f;
  f.native_architecture = 9;
  f.processor_count = 8;
  f.clock_mhz = 2904;
  f.processor_name = "Some CPU";
  f.processor_manufacturer = "GenuineIntel";
  f.physical_memory_bytes = 16ULL << 30;
  f.build_number = 19045;
  f.ubr = 4291;
  return BuildSystemProfile(c, f);
}

constexpr char kCoreBlock[] =
    "\"coreData\": {\n"
    "\"productName\":\"Quillmap\",\n"
    "\"appName\":\"Quillmap Windows\",\n"
    "\"buildNumber\":\"162\",\n"
    "\"licenseType\":\"LICENSE_TYPE_UNKNOWN\",\n"
    "\"licenseStatus\":\"LICENSE_STATUS_UNKNOWN\",\n"
    "\"operatingSystem\":\"Windows\",\n"
    "\"bitness\":\"64\",\n"
    "\"osVersion\":\"19045.4291\",\n"
    "\"hwid\":\"V2AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\",\n"
    "\"architecture\":\"x86\",\n"
    "\"coreNumber\":\"8\",\n"
    "\"maxClockSpeed\":\"2904MHz\",\n"
    "\"manufacturerName\":\"Intel\",\n"
    "\"memorySize\":\"16GB\",\n"
    "\"pirated\":false\n"
    "},\n";

// The fixed head for DocumentByteForByte's settings (alerting off, logging on, environment
// staging), followed by the core block.
std::string Head(const char* event) {
  return std::string("{\n\"productId\":\"Quillmap\",\n\"eventName\":\"") + event +
         "\",\n\"alertingEnabled\":false,\n\"loggingEnabled\":true,\n"
         "\"trackingEnvironment\":\"staging\",\n" +
         kCoreBlock;
}

TEST(TrackData, DocumentByteForByte) {
  TrackerSettings settings;
  settings.logging_enabled = true;
  settings.environment = "staging";
  struct Case {
    const char* data;
    const char* event_block;
  } cases[] = {
      {"", "\"eventData\": {\n}\n}\n"},
      {"a=1", "\"eventData\": {\n\"a\":\"1\"}\n}\n"},
      {"a=1|b=2", "\"eventData\": {\n\"a\":\"1\",\n\"b\":\"2\"}\n}\n"},
      {"|a=1||b=2|", "\"eventData\": {\n\"a\":\"1\",\n\"b\":\"2\"}\n}\n"},
      {"l=[]a,,b", "\"eventData\": {\n\"l\":\"[a,b]\"}\n}\n"},
      {"l=[]", "\"eventData\": {\n\"l\":\"[]\"}\n}\n"},
      {"l=x[]a", "\"eventData\": {\n\"l\":\"x[]a\"}\n}\n"},
      // Nothing is escaped: quotes and backslashes go out as they stand.
      {"q=say \"hi\"\\", "\"eventData\": {\n\"q\":\"say \"hi\"\\\"}\n}\n"},
  };
  for (const Case& c : cases) {
    // Only the eventData block varies between cases; "x[]a" shows a list needs "[]" at the very
    // start of the value.
    EXPECT_EQ(BuildTrackData(SampleProfile(), settings, "Quillmap", "install.start", c.data),
              Head("install.start") + c.event_block)
        << c.data;
  }
}

TEST(TrackData, EmptyFieldsAreLeftOutAndNamesStay) {
  // With a default profile, only the always-written fields remain, and default settings give
  // environment production.
  SystemProfile p;  // everything empty, licence -1
  TrackerSettings settings;
  EXPECT_EQ(BuildTrackData(p, settings, "Quillmap", "e", ""),
            "{\n\"productId\":\"Quillmap\",\n\"eventName\":\"e\",\n\"alertingEnabled\":false,\n"
            "\"loggingEnabled\":false,\n\"trackingEnvironment\":\"production\",\n"
            "\"coreData\": {\n\"licenseType\":\"LICENSE_TYPE_UNKNOWN\",\n"
            "\"licenseStatus\":\"LICENSE_STATUS_UNKNOWN\",\n\"pirated\":false\n},\n"
            "\"eventData\": {\n}\n}\n");
}

TEST(TrackData, EventDataValidation) {
  struct Case {
    const char* data;
    bool valid;
  } cases[] = {
      {"", true},       {"a=1", true},    {"a=1||b=2", true}, {"|a=1|", true},
      {"|||", true},    {"a=", false},    {"=1", false},      {"a", false},
      {"a=1|b", false}, {"a==1", false},  {"a=1=2", false},   {"=", false},
      {"|=|", false},   {"a=1|=", false}, {"a=|b=2", false},  {"x=[]1,2", true},
  };
  for (const Case& c : cases) {
    // Preset with a sentinel so a rejected string can be seen to leave pairs untouched.
    std::vector<std::pair<std::string, std::string>> pairs = {{"untouched", "yes"}};
    EXPECT_EQ(SplitEventData(c.data, &pairs), c.valid) << c.data;
    if (!c.valid) {
      EXPECT_EQ(pairs.size(), 1u) << c.data;
    }
  }
}

TEST(SystemProfile, Pieces) {
  EXPECT_EQ(BitnessName(9), "64");
  EXPECT_EQ(BitnessName(6), "64");
  EXPECT_EQ(BitnessName(12), "ARM64");
  EXPECT_EQ(BitnessName(5), "ARM32");
  EXPECT_EQ(BitnessName(0), "32");
  EXPECT_EQ(ProcessArchitectureName(9), "x86");
  EXPECT_EQ(ProcessArchitectureName(12), "x86");
  EXPECT_EQ(ProcessArchitectureName(5), "ARM");
  EXPECT_EQ(ProcessArchitectureName(99), "Unknown");

  struct Maker {
    std::optional<std::string> name, manufacturer;
    const char* result;
  } makers[] = {{"Intel(R) Core(TM)", "GenuineIntel", "Intel"},
                {"AMD Ryzen", "AuthenticAMD", "AMD"},
                {"Some CPU", " ", "Some CPU"},
                {"Some CPU", "", "Some CPU"},
                {"Some CPU", std::nullopt, "Some CPU"},
                {"GenuineIntel", std::nullopt, "Intel"},
                {std::nullopt, std::nullopt, "Unknown"},
                {"", "", "Unknown"},
                {std::nullopt, "Vendor X", "Vendor X"}};
  for (const Maker& m : makers) EXPECT_EQ(ManufacturerName(m.name, m.manufacturer), m.result);

  EXPECT_EQ(MemorySizeText(0), "0GB");
  // Exactly 1.5 GiB rounds up to 2, and one byte less rounds down to 1.
  EXPECT_EQ(MemorySizeText((1ULL << 30) * 3 / 2), "2GB");  // rounded to the nearest
  EXPECT_EQ(MemorySizeText((1ULL << 30) * 3 / 2 - 1), "1GB");
  EXPECT_EQ(MemorySizeText(7ULL * (1ULL << 30) + 900 * (1ULL << 20)), "8GB");
}

TEST(SystemProfile, MissingRegistryValuesGiveZero) {
  ProfileFacts f;
  f.build_number = 22631;
  SystemProfile p = BuildSystemProfile({}, f);
  EXPECT_EQ(p.max_clock_speed, "0MHz");
  EXPECT_EQ(p.os_version, "22631.0");
}

TEST(SystemProfile, FactsFromTheHiveAndTheMachine) {
  services::FakeMachine machine;
  // The release build read by ReadProfileFacts follows this variable here, as the 22631 check
  // shows; it is unset at the end so later tests do not see it.
  setenv("LAUNCHWEAVE_WINDOWS_VERSION", "10.0.22631", 1);
  ProfileFacts facts = ReadProfileFacts();
  // The fake machine starts with neither registry value, so both stay unset.
  EXPECT_EQ(facts.clock_mhz, std::nullopt);
  EXPECT_EQ(facts.ubr, std::nullopt);
  EXPECT_EQ(facts.build_number, 22631);
  EXPECT_GE(facts.processor_count, 1);
  EXPECT_GT(facts.physical_memory_bytes, 0u);
  auto hive = platform::RegistryHive::Default();
  // Written through the 64-bit view yet read through the 32-bit one, which works because HARDWARE
  // is not redirected.
  hive->SetValue(platform::RegRoot::kLocalMachine,
                 "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", platform::RegView::k64,
                 "~MHz", platform::kRegDword, platform::RegDwordData(2904));
  hive->SetValue(platform::RegRoot::kLocalMachine,
                 "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", platform::RegView::k32, "UBR",
                 platform::kRegDword, platform::RegDwordData(4291));
  // Facts are read again after the writes, so the profile shows both values.
  SystemProfile p = BuildSystemProfile({}, ReadProfileFacts());
  EXPECT_EQ(p.max_clock_speed, "2904MHz");
  EXPECT_EQ(p.os_version, "22631.4291");
  unsetenv("LAUNCHWEAVE_WINDOWS_VERSION");
}

TEST(SystemProfile, FieldsAreCutToTheirSize) {
  TrackerConfiguration c;
  c.language = "deu";
  c.product_name = std::string(200, 'p');
  c.email_address = std::string(400, 'e');
  // 126 units plus a two-unit pair reach 128, so the cut to 127 would split the pair and drops it
  // whole.
  c.license_id = std::string(126, 'x') + "\xF0\x9F\x98\x80";  // a pair across the limit
  SystemProfile p = BuildSystemProfile(c, {});
  // "deu" is 3 units, not fewer than the field size 3, so it is cut to 2 units: "de".
  EXPECT_EQ(p.language, "de");
  EXPECT_EQ(p.product_name, std::string(127, 'p'));
  EXPECT_EQ(p.email_address, std::string(320, 'e'));
  EXPECT_EQ(p.license_id, std::string(126, 'x'));
}

TEST(SystemProfile, Summary) {
  TrackerSettings settings;
  settings.logging_enabled = true;
  // Empty fields still appear as "name=", and apart from logging the settings are the defaults.
  EXPECT_EQ(SummariseCoreData(SampleProfile(), settings, "Quillmap"),
            "productId=Quillmap|productName=Quillmap|appName=Quillmap Windows|buildNumber=162"
            "|language=|licenseId=|sourceId=|licenseKey=|licenseType=LICENSE_TYPE_UNKNOWN"
            "|licenseStatus=LICENSE_STATUS_UNKNOWN|operatingSystem=Windows|bitness=64"
            "|osVersion=19045.4291|hwid=V2AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA|emailaddress="
            "|subscriptionid=|pirated=false|alertingEnabled=false|loggingEnabled=true"
            "|trackingEnvironment=production");
}

}  // namespace
}  // namespace launchweave::product
