// The pages' shared library: navigation, texts, final status and tracking, start-up checks,
// registry and file helpers, the resume record, formatting, the progress bar and billboards, and
// the planner that turns the installer manifest into downloads and installs.
//
// Every page reloads all scripts, so state that must outlive a page lives in native properties
// (getProperty/setProperty) and state that must outlive the program in the resume record.

/* ------------------------------------------------------------------------------------------ */
/* Small helpers                                                                               */
/* ------------------------------------------------------------------------------------------ */

function isValid(x) {
  return x !== undefined && x !== null;
}

function isValidAndNotEmpty(x) {
  return isValid(x) && x !== "";
}

function isEmpty(x) {
  return x === undefined || x === null || x.length === 0;
}

function splitStr(str, filter) {
  return isEmpty(str) ? [] : String(str).split(filter);
}

function getProperty(name) {
  var value = appExternal.getProperty(name);
  return isValid(value) ? String(value) : "";
}

function setProperty(name, value) {
  appExternal.setProperty(name, String(value));
}

// The native side names files with the separator that ends the bundle's own folder; the pages
// write paths with "\" (as the manifest does) and turn them into that form here.
function pathSeparator() {
  var location = getResourceLocation();
  var last = location.charAt(location.length - 1);
  return last === "\\" || last === "/" ? last : "\\";
}

function nativePath(path) {
  return String(path).replace(/[\\\/]/g, pathSeparator());
}

// folder + separator + name, without a second separator when folder already ends in one.
function joinPath(folder, name) {
  var last = folder.charAt(folder.length - 1);
  var glue = folder === "" || last === "\\" || last === "/" ? "" : "\\";
  return nativePath(folder + glue + name);
}

function getResourceLocation() {
  return String(appExternal.getResourceLocation());
}

/* ------------------------------------------------------------------------------------------ */
/* Navigation                                                                                  */
/* ------------------------------------------------------------------------------------------ */

var Navigator = {
  getIndex: function (name) {
    for (var i = 0; i < Config_SequencePages.length; ++i) {
      if (Config_SequencePages[i] === name) return i;
    }
    return -1;
  },

  currentPageIndex: function () {
    return Navigator.getIndex(document.title);
  },

  isLoadPage: function () {
    return document.title === "Load";
  },

  skipsPrerequisite: function () {
    return getProperty("skip_prerequisite_page") === "true";
  },

  nextPage: function () {
    var pages = Config_SequencePages;
    var i = Navigator.currentPageIndex();
    if (i < 0 || i > pages.length - 2) {
      closeApp();
      return;
    }
    var next = i + 1;
    if (pages[next] === "Prerequisite" && Navigator.skipsPrerequisite() && next + 1 < pages.length) {
      next += 1;
    }
    Navigator.goPage("../" + pages[next] + "/page.html");
  },

  previousPage: function () {
    var pages = Config_SequencePages;
    var i = Navigator.currentPageIndex();
    if (i < 1 || i > pages.length - 1) {
      closeApp();
      return;
    }
    var previous = i - 1;
    if (pages[previous] === "Prerequisite" && Navigator.skipsPrerequisite() && previous > 0) {
      previous -= 1;
    }
    Navigator.goPage("../" + pages[previous] + "/page.html");
  },

  firstPage: function () {
    if (!Navigator.isLoadPage()) {
      closeApp();
      return;
    }
    Navigator.goPage("pages/" + Config_SequencePages[0] + "/page.html");
  },

  goSpecifiedPage: function (title) {
    if (Navigator.getIndex(title) < 0) {
      closeApp();
      return;
    }
    Navigator.goPage((Navigator.isLoadPage() ? "pages/" : "../") + title + "/page.html");
  },

  gotoUpdatePage: function () {
    Navigator.goPage("pages/SelfUpdate/page.html");
  },

  gotoEmbargoedPage: function () {
    sizeWindow();
    initializeDefaultLang();
    setTextToPage();
    Navigator.goPage("pages/EmbargoedWarning/page.html");
  },

  goPage: function (page) {
    window.location.href = page;
  },

  gotoPageAndTrackAction: function (title, action) {
    trackUserActivity(action);
    Navigator.goPage("../" + title + "/page.html");
  }
};

/* ------------------------------------------------------------------------------------------ */
/* Languages and texts                                                                         */
/* ------------------------------------------------------------------------------------------ */

function getLanguage() {
  var lang = getProperty("lang");
  return lang === "" || lang.toLowerCase() === "other" ? "en" : lang;
}

function getLangText() {
  var table = Config_StubMultiLangs[getLanguage().toLowerCase()];
  return isValid(table) && typeof table === "object" ? table : Config_StubMultiLangs.en;
}

function getMultiText(key) {
  var text = getLangText()[key];
  return isValid(text) ? text : "";
}

// The document's language, so that the style sheet picks fonts that suit the script.
var htmlLanguages = {jp: "ja", zh: "zh-CN"};

function setTextToPage() {
  var lang = getLanguage().toLowerCase();
  document.documentElement.lang = isValid(htmlLanguages[lang]) ? htmlLanguages[lang] : lang;
  $(".lang").each(function () {
    $(this).html(getMultiText($(this).attr("text")));
  });
  // Controls without a text of their own (the close button) are named for screen readers.
  $("[label-text]").each(function () {
    var name = getMultiText($(this).attr("label-text"));
    $(this).attr("aria-label", name).attr("title", name);
  });
}

function getSupportedLangs() {
  if (isValid(installParams.LANG) && installParams.LANG.length > 0) return installParams.LANG;
  var langs = [];
  for (var code in Config_StubMultiLangs) {
    if (code !== "regions") langs.push(code);
  }
  return langs;
}

function isSupportedLang(code) {
  var langs = getSupportedLangs();
  for (var i = 0; i < langs.length; ++i) {
    if (langs[i] === code) return true;
  }
  return false;
}

function initializeDefaultLang() {
  var id = appExternal.getOSLang();
  if (id === 0) id = appExternal.getParsedInstallLanguage("en");
  appExternal.setLang(id);
  if (!isSupportedLang(getProperty("lang").toLowerCase())) {
    appExternal.setLang(appExternal.getParsedInstallLanguage(getSupportedLangs()[0]));
  }
}

function getOSLanguage() {
  return appExternal.getOSLang();
}

function getLanguageByID(id) {
  return appExternal.getLanguageByID(id);
}

function getParsedInstallLanguage(code) {
  return appExternal.getParsedInstallLanguage(code);
}

function setLanguage(id) {
  appExternal.setLang(id);
}

var errorTextKeys = {
  1: "unknowError",
  2: "fileNotExist",
  3: "diskFull",
  4: "failure",
  6: "md5Error",
  7: "volumeReadOnly",
  8: "noNetwork",
  9: "cancelled",
  10: "running",
  12: "haveInstalled",
  13: "otherInstallingText",
  14: "newerInstalled"
};

function getErrorText(result, type) {
  var key = errorTextKeys[Number(result)];
  return isValid(key) ? getMultiText(key) : "";
}

/* ------------------------------------------------------------------------------------------ */
/* Final status and tracking                                                                   */
/* ------------------------------------------------------------------------------------------ */

function notifyFinalStatus(status) {
  appExternal.setInstallStatus(Number(status));
  setProperty("Config_Status", String(Number(status)));
}

function trackUserActivity(activity) {
  appExternal.trackUserActivity(activity);
}

function trackingByAnalyticsSDK(activity, properties) {
  appExternal.trackingByAnalyticsSDK(activity, properties);
}

function setTrackingProperty(index, value) {
  appExternal.setTrackingProperty(index, String(value));
}

var completedPayloads = {};
(function () {
  var cnx = "install.completed=CNX|install.fail-reason=";
  var nok = "install.completed=NOK|install.fail-reason=";
  var s = Config_Status;
  completedPayloads[s.COMPLETED] = "install.completed=OK";
  completedPayloads[s.REPAIR] = "install.completed=Repair";
  completedPayloads[s.CANCEL] = cnx + "UserCanceled";
  completedPayloads[s.CANCEL_WELCOME] = cnx + "CanceledWelcome";
  completedPayloads[s.CANCEL_PREREQ] = cnx + "CanceledPrereq";
  completedPayloads[s.CANCEL_AGREEMENT] = cnx + "CanceledAgreement";
  completedPayloads[s.CANCEL_ANALYTICS] = cnx + "CanceledAnalytics";
  completedPayloads[s.CANCEL_DOWNLOAD] = cnx + "CanceledDownload";
  completedPayloads[s.CANCEL_DOWNLOADING] = cnx + "CanceledDownloading";
  completedPayloads[s.CANCEL_INSTALLING] = cnx + "CanceledInstalling";
  completedPayloads[s.CANCEL_QMRUNNING] = cnx + "CanceledQMRunning";
  completedPayloads[s.CANCEL_EMBARGO] = cnx + "CanceledEmbargo";
  completedPayloads[s.ERROR_DOTNET] = nok + "DotNetFailure";
  completedPayloads[s.ERROR_WEBVIEW2] = nok + "WebView2Failure";
  completedPayloads[s.ERROR_VSREDIST] = nok + "VSRedistFailure";
  completedPayloads[s.ERROR_PRODUCT] = nok + "MSIFailure";
  completedPayloads[s.ERROR_DOWNLOAD] = nok + "DownloadFailure";
  completedPayloads[s.ERROR_NEWERINSTALLED] = nok + "NewerInstalled";
  completedPayloads[s.ERROR_ALREADYINSTALLING] = nok + "AlreadyInstalling";
  completedPayloads[s.ENVIRONMENT_NOT_MEET] = nok + "EnviromentNotMeet";
})();

// The "install.completed" data for a final status (decimal text or number); "" and the statuses
// without a reason of their own give UnknowError.
function completedPayload(status) {
  var text = String(status);
  var payload = text === "" ? undefined : completedPayloads[Number(text)];
  return isValid(payload) ? payload : "install.completed=NOK|install.fail-reason=UnknowError";
}

var errorPayloadNames = ["FileNotExist", "DiskFull", "Failure", "Md5Error", "VolumeReadOnly",
                         "NoNetwork", "HaveInstalled", "OtherInstalling"];

// The "install.completed" data for a result code.
function errorPayload(result) {
  var reason = "UnknowError";
  for (var i = 0; i < errorPayloadNames.length; ++i) {
    if (Config_ErrorHandle[errorPayloadNames[i]] === Number(result)) reason = errorPayloadNames[i];
  }
  return "install.completed=NOK|install.fail-reason=" + reason;
}

function trackingInstallCompletedStatus() {
  trackingByAnalyticsSDK("install.completed", completedPayload(getProperty("Config_Status")));
}

function trackingInstallErrorStatus(result) {
  trackingByAnalyticsSDK("install.completed", errorPayload(result));
}

// The window closes even when the report cannot be sent: a page never keeps the user waiting.
function closeApp() {
  try {
    trackingInstallCompletedStatus();
  } finally {
    appExternal.closeWindow();
  }
}

function closeAppWithError(result) {
  try {
    trackingInstallErrorStatus(result);
  } finally {
    appExternal.closeWindow();
  }
}

/* ------------------------------------------------------------------------------------------ */
/* Start-up                                                                                    */
/* ------------------------------------------------------------------------------------------ */

function environmentCheck() {
  if (appExternal.checkOS(Config_MinSupportOS, Config_MinOSBit)) return true;
  var message = getProperty("OSBitNotSupport") === "true"
                    ? getMultiText("osBitRequirements")
                    : getMultiText("osRequirements").replace("%os%", Config_MinSupportOS);
  appExternal.messageBox(message, getMultiText("error"));
  return false;
}

function setProductProperty() {
  appExternal.setChannel(installParams.CHNL);
  setProperty("__Extract_In_Download__", Config_ExtractInDownload ? "true" : "false");
}

function isSilentlyLaunch() {
  return appExternal.isSilentLaunchStub() === true;
}

function isSkipCheckUpdate() {
  if (String(installParams.UPDATE_STUB_URL).replace(/^\s+|\s+$/g, "") === "") return true;
  return appExternal.isSkipSelfUpdate() === true;
}

function showError(message) {
  try {
    appExternal.messageBox(message, getMultiText("error"));
  } finally {
    appExternal.closeWindow();
  }
}

// The pages are laid out for 655 x 513 CSS pixels; a smaller screen scales them down in steps
// of four fifths.
function computeScale(width, height, availWidth, availHeight) {
  var rate = 1.0;
  while (availWidth - 100 < width || availHeight - 100 < height) {
    rate = rate * 0.8;
    width = width * 4 / 5;
    height = height * 4 / 5;
    if (rate < 0.01) break;
  }
  // A scale of exactly 1 is avoided on high-DPI screens.
  return rate === 1.0 ? 0.9999 : rate;
}

function supportAnyDPI(width, height) {
  var rate = computeScale(width, height, screen.availWidth, screen.availHeight);
  window.scrollTo(0, 0);
  if (document.body) {
    document.body.style.transformOrigin = "top left";
    document.body.style.transform = "scale(" + rate + ")";
  }
  return rate;
}

// The bootstrap's window size, also used by the pages that open first.
function sizeWindow() {
  var rate = supportAnyDPI(655, 513);
  appExternal.setWindowSize(Math.floor(655 * rate), Math.floor(513 * rate));
  return rate;
}

function resumePage(pageName, isMultiDownload) {
  if (!isMultiDownload) {
    Navigator.goSpecifiedPage(pageName);
    return;
  }
  appExternal.hideWindow();
  updateInstallerList(function () {
    Navigator.goSpecifiedPage(pageName);
  });
}

function manifestFileName() {
  var url = String(installParams.DOWNLOAD_URL).split("?")[0].split("#")[0];
  return url.substring(url.lastIndexOf("/") + 1);
}

// Where the bundle's files are for this document: the folder above common/js/common.js.
var bundleRootUrl = (function () {
  var scripts = document.getElementsByTagName("script");
  for (var i = scripts.length - 1; i >= 0; --i) {
    var src = scripts[i].src || "";
    var at = src.indexOf("common/js/common.js");
    if (at >= 0) return src.substring(0, at);
  }
  return "";
})();

// A manifest is usable when it defines a non-empty array of components that each have a name
// and a type, and whose files, where given, each have a name and a URL.
function isUsableManifest(components) {
  if (!isValid(components) || !(components instanceof Array) || components.length === 0) {
    return false;
  }
  for (var i = 0; i < components.length; ++i) {
    var c = components[i];
    if (!isValid(c) || typeof c !== "object" || typeof c.name !== "string" ||
        typeof c.type !== "number") {
      return false;
    }
    if (!isValid(c.files)) continue;
    if (!(c.files instanceof Array)) return false;
    for (var f = 0; f < c.files.length; ++f) {
      var file = c.files[f];
      if (!isValid(file) || typeof file.name !== "string" || typeof file.url !== "string") {
        return false;
      }
    }
  }
  return true;
}

// Runs a manifest's text apart from the page and returns its components, or undefined. The
// local declaration keeps the page's own manifest out of the answer.
function evaluateManifest(text) {
  try {
    /* jshint evil: true */
    return new Function("var Components;\n" + text + "\n;return Components;")();
  } catch (e) {
    return undefined;
  }
}

// A served manifest that its publisher's signature does not cover (the installer refuses it
// before it reaches the page) ends the run: planning from the bundle's older copy would hide
// that the download host was tampered with.
function refuseManifest() {
  setProperty("errorMessage", getMultiText("md5Error"));
  failToErrorPage(new Error("the manifest's signature does not hold"));
}

// Refreshes the manifest from DOWNLOAD_URL. The fresh copy replaces the bundle's only when it is
// a usable manifest, so a failed or garbled refresh leaves the pages planning from the bundle's
// copy. callback(result) runs once, whatever happened.
function updateInstallerList(callback) {
  var folder = joinPath(getResourceLocation(), "config\\");
  var name = manifestFileName();
  var target = folder + name;
  var fresh = target + ".new";
  var done = false;

  function finish(result) {
    if (done) return;
    done = true;
    callback(result);
  }

  function adopt() {
    var request = new XMLHttpRequest();
    request.onreadystatechange = safely(function () {
      if (request.readyState !== 4) return;
      if (!isUsableManifest(evaluateManifest(request.responseText || ""))) {
        finish(Config_ErrorHandle.Failure);
        return;
      }
      // The copy being replaced stays beside it (the bundle's own under ".bundle").
      var kept = target + ".bundle";
      if (appExternal.isFileExists(kept)) kept = target + "." + new Date().getTime() + ".old";
      if (!appExternal.renameFile(target, kept)) {
        finish(Config_ErrorHandle.Failure);
        return;
      }
      if (!appExternal.renameFile(fresh, target)) {
        appExternal.renameFile(kept, target);
        finish(Config_ErrorHandle.Failure);
        return;
      }
      finish(Config_ErrorHandle.NoError);
    });
    request.open("GET", bundleRootUrl + "config/" + name + ".new?" + new Date().getTime(), true);
    request.send();
  }

  appExternal.updateInstallerList(installParams.DOWNLOAD_URL, fresh, false, false,
                                  safely(function (result) {
                                    if (result === Config_ErrorHandle.Running) return;
                                    if (result === Config_ErrorHandle.Md5Error) {
                                      refuseManifest();
                                      return;
                                    }
                                    if (result === Config_ErrorHandle.NoError) {
                                      adopt();
                                    } else {
                                      finish(result);
                                    }
                                  }));
}

/* ------------------------------------------------------------------------------------------ */
/* Failures that the flow does not expect                                                     */
/* ------------------------------------------------------------------------------------------ */

// An operation that throws (one the native side lacks, a wrong argument) ends on the Error page
// with a text, never on a blank or stuck page.
function failToErrorPage(error) {
  if (window.__pageFailed) return;
  window.__pageFailed = true;
  try {
    if (/\/Error\/page\.html/.test(window.location.href)) return;  // the Error page can close
    var status = getProperty("Config_Status");
    if (status === "" || Number(status) === Config_Status.NOTSTART ||
        Number(status) === Config_Status.DOWNLOADED) {
      setProperty("Config_Status", String(Config_Status.ERROR));
    }
    if (getProperty("errorMessage") === "") setProperty("errorMessage", getMultiText("unknowError"));
    if (Navigator.isLoadPage()) {
      try {
        sizeWindow();
      } catch (e) {
        // the Error page sizes itself too
      }
      Navigator.goPage("pages/Error/page.html");
    } else {
      Navigator.goPage("../Error/page.html");
    }
  } catch (e) {
    // Not even the properties answer: leave what can still close the window.
    try {
      appExternal.closeWindow();
    } catch (ignored) {
      // the window manager's close button still works
    }
  }
}

function safely(fn) {
  return function () {
    try {
      return fn.apply(this, arguments);
    } catch (e) {
      failToErrorPage(e);
      return undefined;
    }
  };
}

/* ------------------------------------------------------------------------------------------ */
/* Registry, files and the rest                                                                */
/* ------------------------------------------------------------------------------------------ */

function getDataFromReg(key, value) {
  if (isEmpty(key) || isEmpty(value)) return "";
  var data = appExternal.getDataFromReg(key, value);
  return isValid(data) ? String(data) : "";
}

var Feature_MSOfficeList = ["Word\\InstallRoot", "PowerPoint\\InstallRoot", "Excel\\InstallRoot",
                            "Outlook\\InstallRoot", "MS Project\\InstallRoot",
                            "SharePoint Designer\\InstallRoot"];

function getMSOfficeReg(is64bit) {
  return appExternal.searchRegKey(is64bit === true, "HKLM\\SOFTWARE\\Microsoft\\Office",
                                  Feature_MSOfficeList.join(";"), "path") === true;
}

function is64bitOS() {
  return getProperty("osbits") === "64";
}

function getSKU() {
  var id = appExternal.getSourceID("");
  if (Object.prototype.hasOwnProperty.call(Config_SourceIDMapping, id)) {
    return Config_SourceIDMapping[id];
  }
  for (var key in Config_SourceIDMapping) return Config_SourceIDMapping[key];
  return "";
}

function imageExists(relativePath) {
  return appExternal.isFileExists(joinPath(getResourceLocation(), "pages\\" + relativePath)) === true;
}

function validatePath(path) {
  var target = nativePath(path);
  return appExternal.isFileExists(target) === true || appExternal.createDirectory(target) === true;
}

// The free space where path is, or would be: of the folder itself when it exists, else of the
// volume it would be on (a drive root such as "C:\"; with "/" paths, the nearest folder above it
// that exists).
function getAvailableSpace(path) {
  if (isEmpty(path) || path.length < 3) return 0;
  var target = nativePath(path);
  if (appExternal.isFileExists(target) !== true) {
    if (pathSeparator() === "\\") {
      target = nativePath(path.substring(0, 3));
    } else {
      while (target.length > 1 && appExternal.isFileExists(target) !== true) {
        target = getFilePath(target) || "/";
      }
    }
  }
  var free = Number(appExternal.getDiskAvailableSpace(target));
  return isFinite(free) ? free : 0;
}

function createDirectory(dir) {
  return appExternal.createDirectory(nativePath(dir)) === true;
}

function isFileExist(path) {
  return appExternal.isFileExists(nativePath(path)) === true;
}

function lastSeparator(path) {
  var slash = path.lastIndexOf("/");
  return slash >= 0 ? slash : path.lastIndexOf("\\");
}

function getFilename(path) {
  if (isEmpty(path)) return "";
  return path.substring(lastSeparator(path) + 1);
}

function getFilePath(path) {
  if (isEmpty(path)) return "";
  var at = lastSeparator(path);
  return at < 0 ? "" : path.substring(0, at);
}

function getFileExtension(path) {
  var at = path.lastIndexOf(".");
  return at < 0 ? "" : path.substring(at);
}

function getFormatSize(bytes) {
  var n = Math.floor(Number(bytes)) || 0;
  if (n < 1024) return n + getMultiText("Byte");
  var units = ["KB", "MB", "GB"];
  var value = n / 1024;
  var unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value = value / 1024;
    unit += 1;
  }
  return value.toFixed(2) + getMultiText(units[unit]);
}

function twoDigits(n) {
  return n < 10 ? "0" + n : String(n);
}

function getFormatTime(seconds) {
  var s = Math.max(0, Math.floor(Number(seconds)) || 0);
  var minutes = Math.floor(s / 60);
  s = s % 60;
  var hours = Math.floor(minutes / 60);
  minutes = minutes % 60;
  if (hours > 99) hours = 99;
  return twoDigits(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(s);
}

// Fills every ${NAME} with the property NAME; each token once, left to right.
function replaceParams(text) {
  return String(text).replace(/\$\{([A-Za-z0-9_]+)\}/g, function (token, name) {
    return getProperty(name);
  });
}

function postInstallActions() {
  for (var i = 0; i < Config_PostInstallActions.length; ++i) {
    var action = Config_PostInstallActions[i];
    var parameter = getDataFromReg(action.reg.key, action.reg.value);
    if (parameter === "") parameter = action.data;
    if (parameter === "") continue;
    if (action.type === Config_PostInstallActionType.APP) {
      appExternal.runApplication(parameter);
    } else if (action.type === Config_PostInstallActionType.URL) {
      appExternal.openPage(parameter);
    } else if (action.type === Config_PostInstallActionType.CMD) {
      appExternal.executeCommand(parameter);
    }
  }
}

function dragWindow(element) {
  $(element).on("mousedown", function (event) {
    if (event.target === element && event.which === 1) appExternal.dragWindow();
  });
}

function hide() {
  appExternal.hideWindow();
}

function minimized() {
  appExternal.minimizedWindow();
}

// The thank-you page's address for this run: installParams' (with the language filled in) or the
// language table's.
function thankYouUrl(userInstallParams) {
  if (userInstallParams !== true) return getMultiText("TYP_URL");
  var lang = getLanguage().toLowerCase();
  var url = String(installParams.TYP_URL);
  // The site's language folders, as in the texts' own thank-you addresses; English has none.
  var folders = {en: "", zh: "cn"};
  var folder = isValid(folders[lang]) ? folders[lang] : lang;
  return folder === "" ? url.replace("/${lang}/", "/") : url.replace("${lang}", folder);
}

function openThankYouPage(userInstallParams) {
  var url = thankYouUrl(userInstallParams);
  if (url === "") return false;
  return appExternal.openPage(url) === true;
}

// The final status of a failed install by result code and component.
function installFailureStatus(result, componentName) {
  var e = Config_ErrorHandle;
  var s = Config_Status;
  switch (Number(result)) {
    case e.HaveInstalled:
      return s.COMPLETED;
    case e.Cancelled:
      return s.CANCEL_INSTALLING;
    case e.NewerInstalled:
      return s.ERROR_NEWERINSTALLED;
    case e.OtherInstalling:
      return s.ERROR_ALREADYINSTALLING;
    case e.UnknowError:
      if (componentName === "DotNet") return s.ERROR_DOTNET;
      if (componentName === "WebView2") return s.ERROR_WEBVIEW2;
      if (componentName === "VS2015RedistX64") return s.ERROR_VSREDIST;
      if (componentName === "ProductName") return s.ERROR_PRODUCT;
      return s.ERROR;
    default:
      return s.ERROR;
  }
}

// The Windows language identifier of the product package's transform for a page language.
function languageIdOf(lang) {
  var ids = {en: 1033, fr: 1036, de: 1031, jp: 1041, zh: 2052, es: 1034, nl: 1043};
  var id = ids[String(lang).toLowerCase()];
  return isValid(id) ? id : 1033;
}

// The product's settings key beside its install record: "...\Installer" becomes "...\Settings".
function productSettingsKey() {
  var key = String(installParams.REGISTRY.key);
  var at = key.lastIndexOf("Installer");
  return (at < 0 ? key + "\\" : key.substring(0, at)) + "Settings";
}

/* ------------------------------------------------------------------------------------------ */
/* Resume record                                                                               */
/* ------------------------------------------------------------------------------------------ */

function resumeRecordKey() {
  return appExternal.getBaseRegKey() + "\\ResumeRecord";
}

// The selection properties of the planned components that are "true".
function plannedSelections() {
  var items = [];
  for (var j = 0; j < Jobs.getTotalJobCount(); ++j) {
    var job = Jobs.jobs[j];
    for (var c = 0; c < job.length; ++c) {
      for (var b = 0; b < 2; ++b) {
        var name = job[c].name + (b === 0 ? "64" : "32");
        if (getProperty(name) === "true" && items.indexOf(name) < 0) items.push(name);
      }
    }
  }
  return items;
}

function record() {
  var key = resumeRecordKey();
  var r = Config_RegRecorder;
  var write = function (name, value) {
    appExternal.setDataToReg(key, name, String(value), true);
  };
  write(r.OS, getProperty("isDownload64") === "true" ? "64" : "32");
  write(r.IsISO, getProperty("isISO") === "true" ? "true" : "false");
  write(r.Lang, getLanguage());
  write(r.Directory, getProperty("downloadPath"));
  write(r.IsDownloadOnly, getProperty("isDownloadOnly"));
  if (getProperty("downloadUrl") !== "") write(r.DownloadUrl, getProperty("downloadUrl"));
  if (getProperty("downloadSize") !== "") write(r.DownloadSize, getProperty("downloadSize"));
  if (getProperty("startProgram") !== "") write(r.Program, getProperty("startProgram"));
  var items = plannedSelections();
  var components = "";
  for (var i = 0; i < items.length; ++i) components += items[i] + ";";
  write(r.Components, components);
}

function resume() {
  var key = resumeRecordKey();
  var r = Config_RegRecorder;
  var read = function (name) {
    return getDataFromReg(key, name);
  };
  setProperty("isDownload64", read(r.OS) === "64" ? "true" : "false");
  setProperty("isISO", read(r.IsISO));
  var lang = read(r.Lang);
  if (lang !== "") appExternal.setLang(appExternal.getParsedInstallLanguage(lang));
  setProperty("downloadPath", read(r.Directory));
  setProperty("isDownloadOnly", read(r.IsDownloadOnly));
  var optional = [[r.DownloadUrl, "downloadUrl"], [r.DownloadSize, "downloadSize"],
                  [r.Program, "startProgram"]];
  for (var i = 0; i < optional.length; ++i) {
    var value = read(optional[i][0]);
    if (value !== "") setProperty(optional[i][1], value);
  }
  var items = splitStr(read(r.Components), ";");
  for (var k = 0; k < items.length; ++k) {
    if (items[k] !== "") setProperty(items[k], "true");
  }
}

function updateComponents(done) {
  var key = resumeRecordKey();
  var items = splitStr(getDataFromReg(key, Config_RegRecorder.Components), ";");
  var kept = "";
  for (var i = 0; i < items.length; ++i) {
    if (items[i] !== "" && items[i] !== done) kept += items[i] + ";";
  }
  appExternal.setDataToReg(key, Config_RegRecorder.Components, kept, true);
}

function delRecord() {
  appExternal.deleteRegKey(resumeRecordKey(), false);
}

function prepareResume(page) {
  record();
  appExternal.runAfterReboot(page);
}

function undoPrepareResume() {
  appExternal.undoRunAfterReboot();
  delRecord();
}

/* ------------------------------------------------------------------------------------------ */
/* Progress bar, billboards, buttons                                                           */
/* ------------------------------------------------------------------------------------------ */

var InstallProgress = {
  timer: null,
  finished: false,
  callback: null,

  setValue: function (val) {
    var value = Math.max(0, Math.min(100, Number(val) || 0));
    $(".progressValue").css("width", value + "%");
    $(".progressHead").css("width", (value < 3 ? 3 * value : 14) + "px");
    $(".progressEnd").css("width", (value < 3 ? 3 * value : 18) + "px");
    if (value === 100) {
      InstallProgress.stop();
      InstallProgress.finished = true;
      if (typeof InstallProgress.callback === "function") InstallProgress.callback();
    }
  },

  start: function (progressing, clockTime, callback) {
    InstallProgress.stop();
    InstallProgress.finished = false;
    InstallProgress.callback = callback;
    InstallProgress.timer = window.setInterval(safely(progressing), clockTime);
  },

  stop: function () {
    if (InstallProgress.timer !== null) window.clearInterval(InstallProgress.timer);
    InstallProgress.timer = null;
  },

  setLabel: function (selector, text) {
    $(selector).html(text);
  },

  marquee: null,

  startLoading: function () {
    var left = -116;
    var bar = $(".progress-marquee");
    bar.show();
    InstallProgress.endLoading();
    InstallProgress.marquee = window.setInterval(function () {
      left = left >= 530 ? -116 : left + 3;
      bar.css("left", left + "px");
    }, 10);
  },

  endLoading: function () {
    if (InstallProgress.marquee !== null) window.clearInterval(InstallProgress.marquee);
    InstallProgress.marquee = null;
  }
};

// The bar's percentage for one file (or component) of a job: its own share, weighted by its part
// of the job, plus everything before it. A tiny allowance keeps 100 from landing on 99.999...
function progressPercent(current, total, part, before, whole) {
  if (!(total > 0) || !(whole > 0)) return 0;
  var value = (current * 100 / total) * (part / whole) + 100 * (before / whole);
  return Math.floor(value + 1e-9);
}

// Keeps the bar moving at its average speed so far once the raw value jumps to its end, instead
// of leaping there.
function ProgressSmoother(threshold) {
  this.h = threshold;
  this.p = 0;
  this.s = 1;
  this.n = 0;
  this.limit = 100 * threshold;
}

ProgressSmoother.prototype.next = function (raw) {
  var shown;
  this.n += 1;
  if (raw < 100 * this.h) {
    this.s = raw / this.n;
    this.p = raw;
    shown = raw;
  } else if (this.p < raw) {
    if (this.p > this.limit) {
      this.s = this.s * this.h;
      this.limit = this.limit + (100 - this.limit) * this.h;
    }
    this.p = this.p + this.s;
    shown = this.p < raw ? this.p : raw;
  } else {
    shown = raw;
  }
  return shown > 100 ? 100 : shown;
};

var HdpiController = {
  isHighDpi: function () {
    return (window.devicePixelRatio || 1) >= 1.5;
  },

  hdpiName: function (src) {
    return src.replace(/\.png$/, "_hdpi.png");
  },

  initImg: function () {
    if (!HdpiController.isHighDpi()) return;
    $(".hdpiImage").each(function () {
      var src = $(this).attr("src");
      // Only pictures that have a high-DPI file switch to it.
      if (isValid(src) && imageExists(HdpiController.hdpiName(src).replace(/^(\.\.\/)+/, "../"))) {
        $(this).attr("src", HdpiController.hdpiName(src));
      }
    });
  }
};

var BillboardController = {
  images: [],
  current: 0,
  timer: null,
  container: null,

  // Billboard pictures common/img/billboards/billboards<N>.png, while they exist.
  getBillboardImages: function (pageType) {
    var images = [];
    for (var n = 1; n <= 50; ++n) {
      var name = "billboards" + n;
      var relative = "../common/img/billboards/" + name;
      var file = relative + ".png";
      if (HdpiController.isHighDpi() && imageExists(relative + "_hdpi.png")) {
        file = relative + "_hdpi.png";
      } else if (!imageExists(file)) {
        break;
      }
      images.push({src: "../" + file, title: "billboardTitle" + n});
    }
    return images;
  },

  init: function (container, pageType) {
    BillboardController.container = $(container);
    BillboardController.images = BillboardController.getBillboardImages(pageType);
    BillboardController.current = 0;
    if (BillboardController.images.length === 0) return false;
    BillboardController.show(0);
    return true;
  },

  show: function (index) {
    var image = BillboardController.images[index];
    var box = BillboardController.container;
    var picture = $("<img class='billboard'>").attr("src", image.src);
    // A picture that does not load is left out of the rotation.
    picture.on("error", function () {
      picture.remove();
    });
    box.find(".billboard").stop(true, true).fadeOut(800, function () {
      $(this).remove();
    });
    picture.hide().appendTo(box).fadeIn(800);
    box.find(".billboardTitle").html(getMultiText(image.title));
  },

  startSwitch: function (interval) {
    if (BillboardController.images.length < 2) return;
    BillboardController.timer = window.setInterval(function () {
      BillboardController.current =
          (BillboardController.current + 1) % BillboardController.images.length;
      BillboardController.show(BillboardController.current);
    }, interval);
  }
};

var ButtonConttoller = {
  disableBtn: function (selector) {
    $(selector).attr("disabled", "disabled").addClass("Initiator");
  },
  enableBtn: function (selector) {
    $(selector).removeAttr("disabled").removeClass("Initiator");
  }
};

/* ------------------------------------------------------------------------------------------ */
/* Manifest rules                                                                              */
/* ------------------------------------------------------------------------------------------ */

function hasFlag(component, flag) {
  return (Number(component.type) & flag) !== 0;
}

// 1, 0 or -1. Parts compare as integers (a leading number; text after it ignored); a part that
// is no number compares as neither greater nor smaller; with all compared parts equal, more parts
// win. An empty version (a file without one) is older than any other.
function VersionCompare(a, b) {
  a = isValid(a) ? String(a) : "";
  b = isValid(b) ? String(b) : "";
  if (a === b) return 0;
  if (a === "") return -1;
  if (b === "") return 1;
  var pa = a.split(".");
  var pb = b.split(".");
  var count = Math.min(pa.length, pb.length);
  for (var i = 0; i < count; ++i) {
    var x = parseInt(pa[i], 10);
    var y = parseInt(pb[i], 10);
    if (isNaN(x) || isNaN(y)) continue;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  if (pa.length > pb.length) return 1;
  if (pa.length < pb.length) return -1;
  return 0;
}

function registryMeetsMinimum(reg, minValue) {
  var data = getDataFromReg(reg.key, reg.value);
  if (data === "") return false;
  return reg.check === true && VersionCompare(data, minValue) !== -1;
}

function systemFolderOf(path) {
  if (path === "System64Folder") return String(appExternal.getSystemFolderEx());
  if (path === "SystemFolder") return String(appExternal.getSystemFolder());
  return path;
}

function checkComponentInstalled(component) {
  var installed = false;
  if (isValid(component.registry)) installed = registryMeetsMinimum(component.registry, component.minValue);
  if (!installed && isValid(component.registryWOW)) {
    installed = registryMeetsMinimum(component.registryWOW, component.minValue);
  }
  var check = component.versionCheck;
  if (isValid(check) && check.check === true) {
    var file = joinPath(systemFolderOf(check.path), check.filename);
    var version = hasFlag(component, ComponentType.X64)
                      ? appExternal.getFileVersionEx(".EXE", file)
                      : appExternal.getFileVersion(".EXE", file);
    installed = VersionCompare(version, check.version) !== -1;
  }
  return installed;
}

// The two selection properties of one prerequisite: [name+"64", name+"32"] as booleans.
function prerequisiteSelection(component, os64, office32, installedOf) {
  var x64 = hasFlag(component, ComponentType.X64);
  var x86 = hasFlag(component, ComponentType.X86);
  if (os64) {
    if (x64) {
      if (installedOf(component)) return [false, false];
      if (component.office32BitCheck === true) return office32 ? [true, true] : [false, false];
      return [true, false];
    }
    if (x86) {
      if (!office32 || installedOf(component)) return [false, false];
      return [true, true];
    }
    return installedOf(component) ? [false, false] : [true, true];
  }
  if (x64 || installedOf(component)) return [false, false];
  return [false, true];
}

function componentsOfSku() {
  var source = Config_MultiDownload ? Components : Config_PrerequisteComponents;
  var sku = getSKU();
  var list = [];
  for (var i = 0; i < source.length; ++i) {
    if (source[i].sku === sku) list.push(source[i]);
  }
  return list;
}

function checkPrerequisite() {
  var office32 = getMSOfficeReg(false);
  var office64 = !office32 && getMSOfficeReg(true);
  if (office32) {
    setTrackingProperty(Track_Properties.OFFICE_BIT, "32");
    setTrackingProperty(Track_Properties.OFFICE_VERSION, appExternal.getOfficeVersion(false));
  } else if (office64) {
    setTrackingProperty(Track_Properties.OFFICE_BIT, "64");
    setTrackingProperty(Track_Properties.OFFICE_VERSION, appExternal.getOfficeVersion(true));
  } else {
    setTrackingProperty(Track_Properties.OFFICE_BIT, "none");
  }
  var os64 = is64bitOS();
  var counted = 0;
  var components = componentsOfSku();
  for (var i = 0; i < components.length; ++i) {
    var component = components[i];
    if (!hasFlag(component, ComponentType.Prerequiste)) continue;
    var selection = prerequisiteSelection(component, os64, office32, checkComponentInstalled);
    setProperty(component.name + "64", selection[0] ? "true" : "false");
    setProperty(component.name + "32", selection[1] ? "true" : "false");
    if (selection[0] || selection[1]) counted += 1;
  }
  setProperty("skip_prerequisite_page", counted > 0 ? "false" : "true");
  return counted;
}

// The product's bitness (Downloading page without a module choice) and the selection of the
// components of that bitness. Returns 64 or 32.
function selectBitness() {
  var bits = 32;
  if (is64bitOS() && !getMSOfficeReg(false)) bits = 64;
  setProperty("isDownload64", bits === 64 ? "true" : "false");
  var flag = bits === 64 ? ComponentType.X64 : ComponentType.X86;
  var components = componentsOfSku();
  for (var i = 0; i < components.length; ++i) {
    var c = components[i];
    if (!hasFlag(c, flag) || hasFlag(c, ComponentType.Prerequiste)) continue;
    if (hasFlag(c, ComponentType.Patch)) {
      if (Config_PatchOption === "Disable") setProperty(c.name + bits, "false");
      if (Config_PatchOption === "ForceHidden" || Config_PatchOption === "ForceShow") {
        setProperty(c.name + bits, "true");
      }
    } else {
      setProperty(c.name + bits, "true");
    }
  }
  return bits;
}

function productVersionText(component) {
  return String(component.version).replace(/_/g, ".") + ".0";
}

// "NotInstalled", "OlderInstalled", "SameInstalled" or "NewerInstalled" for a main application.
function isComponentInstalled(component) {
  if (!isValid(component.registry)) return "NotInstalled";
  var folder = getDataFromReg(component.registry.key, component.registry.value);
  if (folder === "") return "NotInstalled";
  var file = joinPath(folder, component.program);
  if (appExternal.isFileExists(file) !== true) return "NotInstalled";
  var installed = appExternal.getFileVersionEx(".EXE", file);
  var order = VersionCompare(installed, productVersionText(component));
  if (order < 0) return "OlderInstalled";
  if (order === 0) return "SameInstalled";
  return "NewerInstalled";
}

function initComponents() {
  if (!Config_MultiDownload || typeof Components === "undefined") return;
  var sku = getSKU();
  for (var i = 0; i < Components.length; ++i) {
    var c = Components[i];
    // The bundle's own copy carries a placeholder where the served one has the build number.
    if (c.sku === sku && /^[0-9][0-9_.]*$/.test(String(c.version)) && isValid(c.program)) {
      installParams.VERSION = String(c.version).replace(/_/g, ".");
      return;
    }
  }
}

function isMainContentInstalled() {
  var list = Config_MultiDownload ? Components : Config_PrerequisteComponents;
  for (var i = 0; i < list.length; ++i) {
    if (list[i].name === "MainContent") return Jobs.getDataFromRegistry(list[i].registry);
  }
  return false;
}

var componentTemplate = {
  group: 0,
  name: "MainContent",
  estimatedTime: 10,
  version: "23.0.0"
};

/* ------------------------------------------------------------------------------------------ */
/* Jobs: the planner                                                                           */
/* ------------------------------------------------------------------------------------------ */

var Jobs = {
  jobs: {},
  currentJobID: 0,
  currentComponentID: 0,
  currentFileID: 0,
  jobSize: [],
  downloadedSize: [],
  jobTime: [],
  installedTime: [],

  reset: function () {
    Jobs.jobs = {};
    Jobs.currentJobID = 0;
    Jobs.currentComponentID = 0;
    Jobs.currentFileID = 0;
    Jobs.jobSize = [];
    Jobs.downloadedSize = [];
    Jobs.jobTime = [];
    Jobs.installedTime = [];
  },

  getDataFromRegistry: function (reg) {
    return isValid(reg) && getDataFromReg(reg.key, reg.value) !== "";
  },

  // Asks the server for a file's size (the manifest gives none).
  sizeFromServer: function (file) {
    var target = joinPath(getProperty("downloadPath"), file.name);
    var folder = getFilePath(target);
    if (folder !== "" && appExternal.isFileExists(folder) !== true) appExternal.createDirectory(folder);
    appExternal.initDownloadSize(file.url, target, true);
    var size = parseInt(getProperty("downloadTotal"), 10);
    return isNaN(size) ? 0 : size;
  },

  initSingleComponents: function (bitness) {
    var list = Config_PrerequisteComponents.slice();
    var url = getProperty("downloadUrl") !== "" ? getProperty("downloadUrl")
                                                : String(installParams.DOWNLOAD_URL);
    url = url.replace(/\$\{osbits\}/g, String(bitness)).replace(/\$\{lang\}/g, getLanguage());
    var name = url.split("?")[0];
    name = name.substring(name.lastIndexOf("/") + 1);
    var file = {name: name, url: url, param: installParams.EXE_PARAMETERS, crc: installParams.CRC};
    var size = parseInt(getProperty("downloadSize"), 10);
    file.size = size > 0 ? size : Jobs.sizeFromServer(file);
    var main = {
      group: componentTemplate.group,
      name: componentTemplate.name,
      estimatedTime: componentTemplate.estimatedTime,
      version: componentTemplate.version,
      sku: "",
      type: ComponentType.X86 | ComponentType.X64 | ComponentType.MustSelect,
      files: [file]
    };
    var single = Config_SingleDownload;
    if (isValid(single)) {
      if (isValid(single.program)) main.program = single.program;
      if (isValid(single.estimatedTime)) main.estimatedTime = single.estimatedTime;
      if (isValid(single.registry)) main.registry = single.registry;
      if (isValid(single.version)) main.version = single.version;
    }
    list.push(main);
    setProperty(main.name + bitness, "true");
    return list;
  },

  setJobs: function (isMultiDownload, isSkipInstalled, isRestart) {
    Jobs.reset();
    var bits = getProperty("isDownload64") === "true" ? 64 : 32;
    var flag = bits === 64 ? ComponentType.X64 : ComponentType.X86;
    var candidates = isMultiDownload ? Components : Jobs.initSingleComponents(bits);
    var sku = isMultiDownload ? getSKU() : null;
    var groups = {};
    for (var i = 0; i < candidates.length; ++i) {
      var c = candidates[i];
      if (isMultiDownload && c.sku !== sku) continue;
      var prerequisite = hasFlag(c, ComponentType.Prerequiste);
      if (!hasFlag(c, flag) && !prerequisite) continue;
      var skipInstalled = (isSkipInstalled === true && (!prerequisite || !Config_CheckPrerequiste)) ||
                          isRestart === true;
      if (skipInstalled && Jobs.getDataFromRegistry(c.registry)) {
        setProperty(c.name + bits, "false");
        continue;
      }
      if (!isValid(c.files) || c.files.length === 0) continue;
      var selected = getProperty(c.name + bits);
      var keep = isRestart === true ? selected === "true" : selected === "" || selected === "true";
      if (!keep) continue;
      for (var f = 0; f < c.files.length; ++f) {
        var file = c.files[f];
        if (!(Number(file.size) > 0)) file.size = Jobs.sizeFromServer(file);
      }
      var group = Number(c.group) || 0;
      if (!isValid(groups[group])) groups[group] = [];
      groups[group].push(c);
    }
    var order = [];
    for (var g in groups) order.push(Number(g));
    order.sort(function (x, y) {
      return x - y;
    });
    for (var j = 0; j < order.length; ++j) Jobs.jobs[j] = groups[order[j]];
  },

  getTotalJobCount: function () {
    var count = 0;
    while (isValid(Jobs.jobs[count])) count += 1;
    return count;
  },

  setDownloadSize: function () {
    Jobs.jobSize = [];
    Jobs.downloadedSize = [];
    for (var j = 0; j < Jobs.getTotalJobCount(); ++j) {
      var job = Jobs.jobs[j];
      var sum = 0;
      Jobs.downloadedSize[j] = [];
      for (var c = 0; c < job.length; ++c) {
        Jobs.downloadedSize[j][c] = [];
        for (var f = 0; f < job[c].files.length; ++f) {
          Jobs.downloadedSize[j][c][f] = sum;
          sum += Number(job[c].files[f].size) || 0;
        }
      }
      Jobs.jobSize[j] = sum;
    }
  },

  setIntalledTime: function () {
    Jobs.jobTime = [];
    Jobs.installedTime = [];
    for (var j = 0; j < Jobs.getTotalJobCount(); ++j) {
      var job = Jobs.jobs[j];
      var sum = 0;
      Jobs.installedTime[j] = [];
      for (var c = 0; c < job.length; ++c) {
        Jobs.installedTime[j][c] = sum;
        sum += Jobs.estimatedTimeOf(job[c]);
      }
      Jobs.jobTime[j] = sum;
    }
  },

  estimatedTimeOf: function (component) {
    var time = Number(component.estimatedTime);
    return time > 0 ? time : 1;
  },

  getCurrentJob: function () {
    var job = Jobs.jobs[Jobs.currentJobID];
    return isValid(job) ? job : null;
  },

  getCurrentComponent: function () {
    var job = Jobs.getCurrentJob();
    if (job === null) return null;
    var component = job[Jobs.currentComponentID];
    return isValid(component) ? component : null;
  },

  getCurrentFile: function () {
    var component = Jobs.getCurrentComponent();
    if (component === null) return null;
    var file = component.files[Jobs.currentFileID];
    return isValid(file) ? file : null;
  },

  getNextFile: function () {
    var job = Jobs.getCurrentJob();
    var component = Jobs.getCurrentComponent();
    if (component === null) return null;
    if (Jobs.currentFileID + 1 < component.files.length) {
      Jobs.currentFileID += 1;
      return Jobs.getCurrentFile();
    }
    if (Jobs.currentComponentID + 1 < job.length) {
      Jobs.currentComponentID += 1;
      Jobs.currentFileID = 0;
      return Jobs.getCurrentFile();
    }
    if (isValid(Jobs.jobs[Jobs.currentJobID + 1])) {
      Jobs.currentJobID += 1;
      Jobs.currentComponentID = 0;
      Jobs.currentFileID = 0;
      return Jobs.getCurrentFile();
    }
    return null;
  },

  getNextComponent: function () {
    var job = Jobs.getCurrentJob();
    if (job === null) return null;
    if (Jobs.currentComponentID + 1 < job.length) {
      Jobs.currentComponentID += 1;
      Jobs.currentFileID = 0;
      return Jobs.getCurrentComponent();
    }
    if (isValid(Jobs.jobs[Jobs.currentJobID + 1])) {
      Jobs.currentJobID += 1;
      Jobs.currentComponentID = 0;
      Jobs.currentFileID = 0;
      return Jobs.getCurrentComponent();
    }
    return null;
  },

  getNextJob: function () {
    if (!isValid(Jobs.jobs[Jobs.currentJobID + 1])) return null;
    Jobs.currentJobID += 1;
    Jobs.currentComponentID = 0;
    Jobs.currentFileID = 0;
    return Jobs.getCurrentJob();
  },

  getJobLength: function () {
    return Jobs.getTotalJobCount();
  },

  getComponentLength: function () {
    var job = Jobs.getCurrentJob();
    return job === null ? 0 : job.length;
  },

  getFileLength: function () {
    var component = Jobs.getCurrentComponent();
    return component === null ? 0 : component.files.length;
  },

  getJobID: function () {
    return Jobs.currentJobID;
  },

  getComponentID: function () {
    return Jobs.currentComponentID;
  },

  getFileID: function () {
    return Jobs.currentFileID;
  },

  getDownloadedSize: function (j, c, f) {
    var value = Jobs.downloadedSize[j] && Jobs.downloadedSize[j][c] && Jobs.downloadedSize[j][c][f];
    return Number(value) || 0;
  },

  getJobSize: function () {
    return Number(Jobs.jobSize[Jobs.currentJobID]) || 0;
  },

  getTotalJobSize: function () {
    var sum = 0;
    for (var j = 0; j < Jobs.jobSize.length; ++j) sum += Number(Jobs.jobSize[j]) || 0;
    return sum;
  },

  getFileSize: function () {
    var file = Jobs.getCurrentFile();
    return file === null ? 0 : Number(file.size) || 0;
  },

  getAllDownloadedSize: function (isCheckInstalled) {
    var folder = getProperty("downloadPath");
    if (folder === "") return 0;
    var sum = 0;
    for (var j = 0; j < Jobs.getTotalJobCount(); ++j) {
      var job = Jobs.jobs[j];
      for (var c = 0; c < job.length; ++c) {
        var component = job[c];
        var whole = isCheckInstalled === true && Jobs.getDataFromRegistry(component.registry);
        for (var f = 0; f < component.files.length; ++f) {
          var file = component.files[f];
          var size = Number(file.size) || 0;
          if (whole) {
            sum += size;
            continue;
          }
          var path = joinPath(folder, file.name);
          if (appExternal.isFileExists(path) !== true) continue;
          var onDisk = Number(appExternal.getFileSize(path)) || 0;
          sum += Math.min(onDisk, size);
        }
      }
    }
    return sum;
  },

  getIntalledTime: function (j, c) {
    var value = Jobs.installedTime[j] && Jobs.installedTime[j][c];
    return Number(value) || 0;
  },

  getJobTime: function () {
    return Number(Jobs.jobTime[Jobs.currentJobID]) || 0;
  },

  getComponentTime: function () {
    var component = Jobs.getCurrentComponent();
    return component === null ? 0 : Jobs.estimatedTimeOf(component);
  }
};

/* ------------------------------------------------------------------------------------------ */
/* On every page                                                                               */
/* ------------------------------------------------------------------------------------------ */

window.onerror = function (message, source, line, column, error) {
  failToErrorPage(error || message);
  return false;
};

// A picture that cannot be loaded is left out rather than shown broken.
window.addEventListener("error", function (event) {
  var target = event.target;
  if (target && target.tagName === "IMG") target.style.visibility = "hidden";
}, true);

if (typeof jQuery !== "undefined") {
  (function ($) {
    var zoomKeys = [61, 107, 109, 173, 187, 189];

    // The pages cannot be zoomed.
    $(document).on("keydown", function (event) {
      if (event.ctrlKey && zoomKeys.indexOf(event.keyCode) >= 0) event.preventDefault();
    });
    document.addEventListener("wheel", function (event) {
      if (event.ctrlKey) event.preventDefault();
    }, {passive: false});

    // The keyboard: Escape is the close button, Enter the page's main button (unless focus is
    // on a control that answers Enter itself).
    $(document).on("keydown", function (event) {
      if (event.isDefaultPrevented() || event.altKey || event.ctrlKey || event.metaKey) return;
      var target = event.target;
      if (event.key === "Escape") {
        if ($(target).is("select")) return;  // closes the open list
        var close = $("#close:visible");
        if (close.length === 0 || close.prop("disabled")) return;
        event.preventDefault();
        close[0].click();
      } else if (event.key === "Enter") {
        if ($(target).is("button, a, select, textarea, [role=button]")) return;
        var primary = $(".buttons .button:not(.secondary):visible").not("[disabled], .Initiator");
        if (primary.length === 0) return;
        event.preventDefault();
        primary[primary.length - 1].click();
      }
    });

    // Links meant for a new window open in the user's browser, never in the installer's window.
    $(document).on("click", "a[target=_blank]", function (event) {
      event.preventDefault();
      var url = $(this).attr("href");
      if (isValidAndNotEmpty(url) && url !== "#") appExternal.openPage(url);
    });

    $(document).ready(safely(function () {
      supportAnyDPI(655, 513);
      setTextToPage();
    }));
  })(jQuery);
}
