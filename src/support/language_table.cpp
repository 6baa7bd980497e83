/*
 * Maps language rows, two-letter codes and language identifiers onto one fixed table whose row 0,
 * "Other", answers anything unknown. An identifier is resolved in three steps: an exact match in
 * kFixedIds, then for primary language 26 an exact match in kSerboCroatian, otherwise its low 10
 * bits looked up in kPrimaryLanguages.
 */
#include "support/language_table.h"

#include <iterator>

namespace launchweave {
namespace {

// Row positions are the indexes used by the install-language setting and ui_language_index, so
// inserting a row shifts every later index and every row number in the ID tables below.
constexpr LanguageRow kLanguages[kLanguageCount] = {
    {"other", "Other"},
    {"en", "English"},
    {"fr", "French"},
    {"de", "German"},
    {"it", "Italian"},
    {"jp", "Japanese"},
    {"es", "Spanish"},
    {"pt", "Portuguese"},
    {"nl", "Dutch"},
    {"ko", "Korean"},
    {"ru", "Russian"},
    {"cs", "Czech"},
    {"zh", "Simplified Chinese"},
    {"tw", "Traditional Chinese"},
    {"af", "Afrikaans"},
    {"sq", "Albanian"},
    {"am", "Amharic"},
    {"ar", "Arabic"},
    {"hy", "Armenian"},
    {"as", "Assamese"},
    {"ba", "Bashkir"},
    {"eu", "Basque"},
    {"be", "Belarusian"},
    {"bn", "Bengali"},
    {"br", "Breton"},
    {"bs", "Bosnian"},
    {"bg", "Bulgarian"},
    {"ca", "Catalan"},
    {"co", "Corsican"},
    {"hr", "Croatian"},
    {"da", "Danish"},
    {"dv", "Divehi"},
    {"et", "Estonian"},
    {"fi", "Finnish"},
    {"fy", "Frisian"},
    {"gl", "Galician"},
    {"ka", "Georgian"},
    {"el", "Greek"},
    {"kl", "Greenlandic"},
    {"gu", "Gujarati"},
    {"ha", "Hausa"},
    {"he", "Hebrew"},
    {"hi", "Hindi"},
    {"hu", "Hungarian"},
    {"is", "Icelandic"},
    {"ig", "Igbo"},
    {"id", "Indonesian"},
    {"iu", "Inuktitut"},
    {"ga", "Irish"},
    {"kn", "Kannada"},
    {"ks", "Kashmiri"},
    {"kk", "Kazakh"},
    {"km", "Khmer"},
    {"rw", "Kinyarwanda"},
    {"ky", "Kyrgyz"},
    {"lo", "Lao"},
    {"lv", "Latvian"},
    {"lt", "Lithuanian"},
    {"lb", "Luxembourgish"},
    {"mk", "Macedonian"},
    {"ms", "Malay"},
    {"ml", "Malayalam"},
    {"mt", "Maltese"},
    {"mi", "Maori"},
    {"mr", "Marathi"},
    {"mn", "Mongolian"},
    {"ne", "Nepali"},
    {"no", "Norwegian"},
    {"oc", "Occitan"},
    {"or", "Oriya"},
    {"ps", "Pashto"},
    {"fa", "Persian"},
    {"pl", "Polish"},
    {"pa", "Punjabi"},
    {"qu", "Quechua"},
    {"ro", "Romanian"},
    {"rm", "Romansh"},
    {"se", "Sami"},
    {"sa", "Sanskrit"},
    {"gd", "Scottish Gaelic"},
    {"sr", "Serbian"},
    {"sd", "Sindhi"},
    {"si", "Sinhalese"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"st", "Sotho"},
    {"sw", "Swahili"},
    {"sv", "Swedish"},
    {"tg", "Tajik"},
    {"ta", "Tamil"},
    {"tt", "Tatar"},
    {"te", "Telugu"},
    {"th", "Thai"},
    {"bo", "Tibetan"},
    {"tn", "Tswana"},
    {"tr", "Turkish"},
    {"tk", "Turkmen"},
    {"ug", "Uighur"},
    {"uk", "Ukrainian"},
    {"ur", "Urdu"},
    {"uz", "Uzbek"},
    {"vi", "Vietnamese"},
    {"cy", "Welsh"},
    {"wo", "Wolof"},
    {"xh", "Xhosa"},
    {"yi", "Yiddish"},
    {"yo", "Yoruba"},
    {"zu", "Zulu"},
};

// Pairs an identifier, or a primary language, with a row of kLanguages.
struct IdRow {
  int id;
  int row;
};

// Identifiers with a row of their own.
constexpr IdRow kFixedIds[] = {
    {1028, 13},
    {1029, 11},
    {1031, 3},
    {1033, 1},
    {1036, 2},
    {1040, 4},
    {1041, 5},
    {1042, 9},
    {1043, 8},
    {1046, 7},
    {1049, 10},
    {2052, 12},
    {2058, 6},
    {2070, 7},
    {3076, 13},
    {3082, 6},
    {4100, 12},
    {5124, 13},
};

// Primary language (low 10 bits) to row.
constexpr IdRow kPrimaryLanguages[] = {
    {1, 17},
    {2, 26},
    {3, 27},
    {4, 12},
    {6, 30},
    {7, 3},
    {8, 37},
    {9, 1},
    {10, 6},
    {11, 33},
    {12, 2},
    {13, 41},
    {14, 43},
    {15, 44},
    {16, 4},
    {17, 5},
    {19, 8},
    {20, 67},
    {21, 72},
    {22, 7},
    {23, 76},
    {24, 75},
    {25, 10},
    {27, 83},
    {28, 15},
    {29, 87},
    {30, 92},
    {31, 95},
    {32, 99},
    {33, 46},
    {34, 98},
    {35, 22},
    {36, 84},
    {37, 32},
    {38, 56},
    {39, 57},
    {40, 88},
    {41, 71},
    {42, 101},
    {43, 18},
    {45, 21},
    {47, 59},
    {50, 94},
    {52, 104},
    {53, 107},
    {54, 14},
    {55, 36},
    {57, 42},
    {58, 62},
    {59, 77},
    {60, 48},
    {62, 60},
    {63, 51},
    {64, 54},
    {65, 86},
    {66, 96},
    {67, 100},
    {68, 90},
    {69, 23},
    {70, 73},
    {71, 39},
    {72, 69},
    {73, 89},
    {74, 91},
    {75, 49},
    {76, 61},
    {77, 19},
    {78, 64},
    {79, 78},
    {80, 65},
    {81, 93},
    {82, 102},
    {83, 52},
    {84, 55},
    {86, 35},
    {89, 81},
    {91, 82},
    {93, 47},
    {94, 16},
    {96, 50},
    {97, 66},
    {98, 34},
    {99, 70},
    {101, 31},
    {104, 40},
    {106, 106},
    {107, 74},
    {108, 85},
    {109, 20},
    {110, 58},
    {111, 38},
    {112, 45},
    {120, 105},
    {126, 24},
    {128, 97},
    {129, 63},
    {130, 68},
    {131, 28},
    {135, 53},
    {136, 103},
    {145, 79},
};

// Primary language 26 (Croatian, Serbian, Bosnian) goes by the whole identifier.
constexpr IdRow kSerboCroatian[] = {
    {1050, 29}, {4122, 29}, {2074, 80}, {3098, 80}, {6170, 80}, {7194, 80},
    {9242, 80}, {10266, 80}, {11290, 80}, {12314, 80}, {5146, 25}, {8218, 25},
};

// A linear scan returning the first matching row, or -1, which no real row uses.
int Find(const IdRow* begin, const IdRow* end, int id) {
  for (const IdRow* r = begin; r != end; ++r) {
    if (r->id == id) return r->row;
  }
  return -1;
}

}  // namespace

const LanguageRow* LanguageAt(int index) {
  // Null rather than a clamped row, so SetInstallLanguage can refuse an index outside the table.
  if (index < 0 || index >= kLanguageCount) return nullptr;
  return &kLanguages[index];
}

int LanguageIndexForCode(std::string_view code) {
  // Starts at 1, so "other" never matches and an unknown code also gives 0.
  for (int i = 1; i < kLanguageCount; ++i) {
    if (code == kLanguages[i].code) return i;
  }
  return 0;
}

int LanguageIndexForLangId(int langid) {
  // Bits above the low 16 are ignored: 66567 is looked up as 1031, which kFixedIds maps to row 3.
  int id = langid & 0xFFFF;
  // Exact matches come first because some identifiers share a primary language but need different
  // rows: 2052 and 4100 go to row 12, while 1028, 3076 and 5124, all primary 4, go to row 13.
  int row = Find(std::begin(kFixedIds), std::end(kFixedIds), id);
  if (row >= 0) return row;
  // For example, 3079 is not in kFixedIds, and 3079 & 0x3FF = 7, which kPrimaryLanguages maps to
  // row 3.
  int primary = id & 0x3FF;
  // Primary 26 never reaches kPrimaryLanguages: 1050 gives row 29, 2074 row 80, 5146 row 25, and
  // an identifier missing from the list gives 0.
  if (primary == 26) {
    row = Find(std::begin(kSerboCroatian), std::end(kSerboCroatian), id);
    return row >= 0 ? row : 0;
  }
  row = Find(std::begin(kPrimaryLanguages), std::end(kPrimaryLanguages), primary);
  // Primary languages without an entry, such as 5, fall to row 0.
  return row >= 0 ? row : 0;
}

}  // namespace launchweave
