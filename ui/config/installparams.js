// Build parameters of this installer.
var installParams = {
  LANG: ["en", "de", "es", "fr", "zh", "jp"],
  DOWNLOAD_URL: "https://download.brelloc.com/Quillmap/24/installerlist.js",
  UPDATE_STUB_URL: "http://update.aldmere.com/launchweave/Quillmap/24/QuillmapInstall",
  CRC: "",
  ESTIMATED_TIME: 30,
  CHNL: "retail",
  SKU: "Pro",
  PRODUCT_FILE_NAME: "QuillmapInstall.exe",
  TYP_URL: "https://www.brelloc.com/${lang}/thank-you-installing-win/",
  EXE_PARAMETERS: "",
  VERSION: "24.1.0.0",
  MAJORVERSION: "24.0",
  DOTNET_UPDATED: "no",
  WEBVIEW_UPDATED: "no",
  REGISTRY: {
    key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brelloc\\Quillmap\\24\\Installer",
    value: "MainDir"
  }
};
