/*
 * Checks DesktopEntryText against whole expected files. The cases are a plain application; an
 * entry whose blanks, quotes, dollar and percent sign need quoting and escaping; one with a
 * backslash and a newline; and a path ending in a slash, which becomes a Link with a file URL and
 * no Terminal line.
 */
#include "msi/desktop_entry.h"

#include <gtest/gtest.h>

namespace launchweave::msi {
namespace {

TEST(DesktopEntry, QuotesExecAndEscapesValues) {
  struct Case {
    DesktopEntry entry;
    const char* text;
  };
  const Case cases[] = {
      {{"Quillmap", "Maps", "/opt/Quillmap/quillmap", "", "", ""},
       "[Desktop Entry]\nType=Application\nName=Quillmap\nComment=Maps\n"
       "Exec=/opt/Quillmap/quillmap\nTerminal=false\n"},
      // Blanks, a quoted Windows argument, a dollar and a percent sign.
      {{"Quill map", "", "/p f/q m", "--open \"a b\" $HOME 50%", "/p f", "/i/app.ico"},
       "[Desktop Entry]\nType=Application\nName=Quill map\n"
       "Exec=\"/p f/q m\" --open \"a b\" \"\\\\$HOME\" 50%%\nPath=/p f\nTerminal=false\n"
       "Icon=/i/app.ico\n"},
      {{"Back\\slash", "two\nlines", "/a\\b", "", "", ""},
       "[Desktop Entry]\nType=Application\nName=Back\\\\slash\nComment=two\\nlines\n"
       "Exec=\"/a\\\\\\\\b\"\nTerminal=false\n"},
      {{"Docs", "", "/opt/Quillmap/docs/", "", "", ""},
       "[Desktop Entry]\nType=Link\nName=Docs\nURL=file:///opt/Quillmap/docs/\n"},
  };
  // The entry's name is printed with a failed comparison, so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(DesktopEntryText(c.entry), c.text) << c.entry.name;
}

}  // namespace
}  // namespace launchweave::msi
