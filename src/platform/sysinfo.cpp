/*
 * Answers machine questions that Windows code asks, using POSIX sources: the processor
 * architecture comes from uname, the Windows release from two test variables laid over fixed
 * defaults, and the user's language and country from the locale variables. LanguageIdForLocale and
 * GeoIdForLocale both split a locale such as de_AT.UTF-8 with SplitLocale and look the parts up in
 * constant tables. A language_TERRITORY match in kSpecificLocales wins over the bare language in
 * kPrimaryLanguages, and the country depends on the territory alone. Every call reads the
 * environment afresh and nothing is cached.
 */
#include "platform/sysinfo.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/text.h"

namespace launchweave::platform {
namespace {

// Maps a two-letter language code to the low bits of a LANGID; several codes can share one id,
// e.g. nb, no and nn all give 20.
struct LanguageCode {
  const char* iso;
  int primary;  // LANG_* primary language id
};

// ISO 639-1 code to Windows primary language id.
constexpr LanguageCode kPrimaryLanguages[] = {
    {"ar", 1},   {"bg", 2},   {"ca", 3},   {"zh", 4},   {"cs", 5},   {"da", 6},   {"de", 7},
    {"el", 8},   {"en", 9},   {"es", 10},  {"fi", 11},  {"fr", 12},  {"he", 13},  {"hu", 14},
    {"is", 15},  {"it", 16},  {"ja", 17},  {"ko", 18},  {"nl", 19},  {"nb", 20},  {"no", 20},
    {"nn", 20},  {"pl", 21},  {"pt", 22},  {"rm", 23},  {"ro", 24},  {"ru", 25},  {"hr", 26},
    {"sr", 26},  {"bs", 26},  {"sk", 27},  {"sq", 28},  {"sv", 29},  {"th", 30},  {"tr", 31},
    {"ur", 32},  {"id", 33},  {"uk", 34},  {"be", 35},  {"sl", 36},  {"et", 37},  {"lv", 38},
    {"lt", 39},  {"tg", 40},  {"fa", 41},  {"vi", 42},  {"hy", 43},  {"eu", 45},  {"mk", 47},
    {"st", 48},  {"tn", 50},  {"xh", 52},  {"zu", 53},  {"af", 54},  {"ka", 55},  {"hi", 57},
    {"mt", 58},  {"se", 59},  {"ga", 60},  {"ms", 62},  {"kk", 63},  {"ky", 64},  {"sw", 65},
    {"tk", 66},  {"uz", 67},  {"tt", 68},  {"bn", 69},  {"pa", 70},  {"gu", 71},  {"or", 72},
    {"ta", 73},  {"te", 74},  {"kn", 75},  {"ml", 76},  {"as", 77},  {"mr", 78},  {"sa", 79},
    {"mn", 80},  {"bo", 81},  {"cy", 82},  {"km", 83},  {"lo", 84},  {"gl", 86},  {"sd", 89},
    {"si", 91},  {"iu", 93},  {"fy", 98},  {"ps", 99},  {"ha", 104}, {"yo", 106}, {"qu", 107},
    {"lb", 110}, {"kl", 111}, {"ig", 112}, {"yi", 61},  {"ug", 128}, {"co", 131}, {"br", 126},
    {"oc", 130}, {"wo", 136}, {"rw", 135}, {"gd", 145}, {"dv", 101}, {"ba", 109}, {"am", 94},
    {"mi", 129}, {"ne", 97},  {"ks", 96},
};

// Whole identifiers, checked before kPrimaryLanguages, so a listed language_TERRITORY pair gets
// its own LANGID instead of the default sublanguage.
struct LocaleId {
  const char* locale;  // language_TERRITORY
  int langid;
};

// Identifiers whose sublanguage matters to the installer or is not the default one.
constexpr LocaleId kSpecificLocales[] = {
    {"zh_CN", 2052}, {"zh_SG", 4100}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_MO", 5124},
    {"pt_BR", 1046}, {"pt_PT", 2070}, {"es_ES", 3082}, {"es_MX", 2058}, {"en_US", 1033},
    {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"fr_CA", 3084}, {"fr_BE", 2060},
    {"fr_CH", 4108}, {"de_AT", 3079}, {"de_CH", 2055}, {"nl_BE", 2067}, {"hr_HR", 1050},
    {"sr_RS", 9242}, {"bs_BA", 5146}, {"nn_NO", 2068},
};

struct GeoId {
  const char* territory;
  int geoid;
};

// Territories as SplitLocale returns them, upper case, matched exactly; an unlisted territory
// makes GeoIdForLocale return -1.
constexpr GeoId kGeoIds[] = {
    {"AR", 11},  {"AT", 14},  {"AU", 12},  {"BE", 21},  {"BG", 35},  {"BR", 32},  {"BY", 29},
    {"CA", 39},  {"CH", 223}, {"CL", 46},  {"CN", 45},  {"CO", 51},  {"CU", 56},  {"CZ", 75},
    {"DE", 94},  {"DK", 61},  {"EE", 70},  {"EG", 67},  {"ES", 217}, {"FI", 77},  {"FR", 84},
    {"GB", 242}, {"GR", 98},  {"HK", 104}, {"HR", 108}, {"HU", 109}, {"ID", 111}, {"IE", 68},
    {"IL", 117}, {"IN", 113}, {"IR", 116}, {"IS", 110}, {"IT", 118}, {"JP", 122}, {"KP", 131},
    {"KR", 134}, {"LT", 141}, {"LV", 140}, {"MX", 166}, {"MY", 167}, {"NL", 176}, {"NO", 177},
    {"NZ", 183}, {"PH", 201}, {"PL", 191}, {"PT", 193}, {"RO", 200}, {"RS", 271}, {"RU", 203},
    {"SA", 205}, {"SE", 221}, {"SG", 215}, {"SI", 212}, {"SK", 143}, {"SY", 222}, {"TH", 227},
    {"TR", 235}, {"TW", 237}, {"UA", 241}, {"US", 244}, {"VE", 249}, {"VN", 251}, {"ZA", 209},
};

// An empty variable is skipped like an unset one, and "C" is returned when none of the three has a
// value.
std::string LocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// "de_AT.UTF-8@euro" -> language "de", territory "AT".
void SplitLocale(const std::string& locale, std::string* language, std::string* territory) {
  // Drops the codeset and modifier, then splits at the first underscore or hyphen; with no
  // separator the whole base is the language and the territory is empty, so "C" gives "c" and "".
  std::string base = locale.substr(0, locale.find_first_of(".@"));
  size_t sep = base.find_first_of("_-");
  *language = AsciiLower(base.substr(0, sep));
  *territory = sep == std::string::npos ? std::string() : AsciiUpper(base.substr(sep + 1));
}

// An empty variable counts as unset; otherwise the value is read by ParseLeadingInteger and
// narrowed to int.
int ParseIntEnv(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return static_cast<int>(ParseLeadingInteger(value));
}

}  // namespace

// A uname failure or any machine name not listed below gives 0, which the header calls x86.
int NativeProcessorArchitecture() {
  utsname info{};
  if (uname(&info) != 0) return 0;
  std::string_view machine = info.machine;
  if (machine == "x86_64") return 9;
  if (machine == "aarch64" || machine == "arm64") return 12;
  if (machine == "ia64") return 6;
  return 0;
}

// Each dotted part is parsed on its own: "6.1.7601" gives 6, 1 and 7601, "6.1" sets build to 0
// rather than keeping the default, and an unset or empty variable keeps all three defaults. The
// product type is overridden independently.
WindowsRelease GetWindowsRelease() {
  WindowsRelease release;
  const char* version = std::getenv("LAUNCHWEAVE_WINDOWS_VERSION");
  if (version != nullptr && *version != '\0') {
    std::string text = version;
    release.major = static_cast<int>(ParseLeadingInteger(text));
    size_t dot = text.find('.');
    release.minor = dot == std::string::npos ? 0 : static_cast<int>(ParseLeadingInteger(text.substr(dot + 1)));
    size_t dot2 = dot == std::string::npos ? std::string::npos : text.find('.', dot + 1);
    release.build = dot2 == std::string::npos ? 0 : static_cast<int>(ParseLeadingInteger(text.substr(dot2 + 1)));
  }
  release.product_type = ParseIntEnv("LAUNCHWEAVE_WINDOWS_PRODUCT_TYPE", release.product_type);
  return release;
}

int LanguageIdForLocale(const std::string& locale) {
  std::string language, territory;
  SplitLocale(locale, &language, &territory);
  // Compared after lower-casing, so "C.UTF-8" and "POSIX" both match whatever codeset follows.
  if (language == "c" || language == "posix") return 1033;
  // With no territory the key ends in "_", which matches no entry, so only the language table can
  // answer.
  std::string key = language + "_" + territory;
  for (const auto& entry : kSpecificLocales) {
    if (key == entry.locale) return entry.langid;
  }
  for (const auto& entry : kPrimaryLanguages) {
    // Example: "de_DE" is not in kSpecificLocales, so "de" gives (1 << 10) | 7 = 1031, while
    // "de_AT" already stopped above at 3079.
    if (language == entry.iso) return (1 << 10) | entry.primary;  // SUBLANG_DEFAULT
  }
  return 0;
}

int UserDefaultUiLanguage() { return LanguageIdForLocale(LocaleFromEnvironment()); }

// Only the territory counts: "fr_CA" and "en_CA" both give 39, and "de" with no territory gives
// -1.
int GeoIdForLocale(const std::string& locale) {
  std::string language, territory;
  SplitLocale(locale, &language, &territory);
  for (const auto& entry : kGeoIds) {
    if (territory == entry.territory) return entry.geoid;
  }
  return -1;
}

// Unlike the UI language it consults LC_ADDRESS instead of LC_MESSAGES; with nothing set it passes
// an empty locale, which gives -1.
int UserGeoId() {
  const char* value = std::getenv("LC_ALL");
  if (value == nullptr || *value == '\0') value = std::getenv("LC_ADDRESS");
  if (value == nullptr || *value == '\0') value = std::getenv("LANG");
  return GeoIdForLocale(value != nullptr ? value : "");
}

}  // namespace launchweave::platform
