/*
 * Checks EditIni for each action: matching without regard to case, CRLF files, new sections, tag
 * lists and sections emptied by a removal. It then checks the RevertIni round trip: an added key
 * is taken back with its section, and a key changed since is left alone.
 */
#include "msi/ini_file.h"

#include <gtest/gtest.h>

namespace launchweave::msi {
namespace {

TEST(IniFile, EditsKeysAndTagsAndTakesBackOnlyWhatWasAdded) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* value;
    int action;
    const char* expected;
  };
  const Case cases[] = {
      {"", "Paths", "Home", "/q", kIniAddLine, "[Paths]\nHome=/q\n"},
      {"[paths]\nhome=/old\n", "Paths", "Home", "/q", kIniAddLine, "[paths]\nHome=/q\n"},
      {"[Paths]\nHome=/old\n", "Paths", "Home", "/q", kIniCreateLine, "[Paths]\nHome=/old\n"},
      {"[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "A", "z", "3", kIniAddLine,
       "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
      {"[A]\nx=1\n", "B", "y", "2", kIniAddLine, "[A]\nx=1\n\n[B]\ny=2\n"},
      {"[A]\nlist=a,b\n", "A", "list", "c", kIniAddTag, "[A]\nlist=a,b,c\n"},
      {"[A]\nlist=a,B\n", "A", "list", "b", kIniAddTag, "[A]\nlist=a,B\n"},
      {"[A]\nlist=a,b\n", "A", "list", "a", kIniRemoveTag, "[A]\nlist=b\n"},
      {"[A]\nx=1\ny=2\n", "A", "x", "", kIniRemoveLine, "[A]\ny=2\n"},
      {"[A]\nx=1\n[B]\ny=2\n", "A", "x", "", kIniRemoveLine, "[B]\ny=2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditIni(c.text, c.section, c.key, c.value, c.action), c.expected) << c.text;
  }
  // Paths is appended after [Other] with a blank line between; reverting removes the key, the
  // emptied section and that blank line, giving back exactly the original.
  std::string text = EditIni("[Other]\nk=v\n", "Paths", "Home", "/q", kIniAddLine);
  EXPECT_EQ(IniValue(text, "PATHS", "home"), "/q");
  EXPECT_EQ(RevertIni(text, "Paths", "Home", "/q", kIniAddLine), "[Other]\nk=v\n");
  // A value changed since the install is the user's now.
  std::string changed = EditIni(text, "Paths", "Home", "/mine", kIniAddLine);
  // changed holds Home=/mine, which no longer equals /q, so reverting returns the text unchanged.
  EXPECT_EQ(RevertIni(changed, "Paths", "Home", "/q", kIniAddLine), changed);
  // The only key is taken back, its section empties and goes with it, and nothing with '='
  // remains.
  EXPECT_TRUE(IniHasNoKeys(RevertIni("[P]\nHome=/q\n", "P", "Home", "/q", kIniAddLine)));
  EXPECT_FALSE(IniHasNoKeys(text));
}

}  // namespace
}  // namespace launchweave::msi
