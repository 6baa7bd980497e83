#include "htmlui/build_parameters.h"

#include <gtest/gtest.h>

namespace launchweave::htmlui {
namespace {

TEST(BuildParameters, ReadsOneStringParameterAsTheStubWritesIt) {
  const std::string script =
      "var installParams = {\n"
      "  UPDATE_DOWNLOAD_URL: \"http://other.example/\",\n"
      "  DOWNLOAD_URL: \"https://dl.example/Quillmap/24/installerlist.js\",\n"
      "  CRC: \"\",\n  ESTIMATED_TIME: 30,\n  \"TYP_URL\" : "
      "\"https://a.example/\\u0041\\\"q\"\n};\n"
      // What lw-publish stub adds after the object: the later assignment is the one that counts.
      "installParams[\"CHNL\"] = \"retail\";\n";
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      // The whole name only: UPDATE_DOWNLOAD_URL is another parameter.
      {"DOWNLOAD_URL", "https://dl.example/Quillmap/24/installerlist.js"},
      {"CRC", ""},
      {"ESTIMATED_TIME", ""},  // a number, not text
      {"TYP_URL", "https://a.example/A\"q"},
      {"MISSING", ""},
      {"CHNL", "retail"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildParameterText(script, c.name), c.expected) << c.name;
  EXPECT_EQ(BuildParameterText("DOWNLOAD_URL: \"unterminated", "DOWNLOAD_URL"), "");
  EXPECT_EQ(
      BuildParameterText("DOWNLOAD_URL: \"http://built/\",\ninstallParams[\"DOWNLOAD_URL\"] = "
                         "\"https://stamped/\";",
                         "DOWNLOAD_URL"),
      "https://stamped/");
}

}  // namespace
}  // namespace launchweave::htmlui
