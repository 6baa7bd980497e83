// The first page the user answers: language (when the list is on), then Next.

function fillLanguageList() {
  if (Feature_LanguageSelection !== "Enable" && Feature_LanguageSelection !== "Disable") return;
  var list = $("#language_list");
  var langs = getSupportedLangs();
  for (var i = 0; i < langs.length; ++i) {
    var name = Config_StubMultiLangs.regions[langs[i]];
    $("<option>").val(langs[i]).text(isValid(name) ? name : langs[i]).appendTo(list);
  }
  list.val(getLanguage().toLowerCase());
  if (Feature_LanguageSelection === "Disable") list.attr("disabled", "disabled");
  list.on("change", safely(function () {
    var code = list.val();
    appExternal.setLang(appExternal.getParsedInstallLanguage(code));
    setProperty("selected_lang", code);
    setTrackingProperty(Track_Properties.STUB_LANGUAGE, getLanguage().toLowerCase());
    setTextToPage();
  }));
  $("#language").show();
}

$(document).ready(safely(function () {
  $("#close").on("click", safely(function () {
    trackUserActivity("Welcome_Close");
    notifyFinalStatus(Config_Status.CANCEL_WELCOME);
    closeApp();
  }));
  $("#next").on("click", safely(function () {
    trackUserActivity("Welcome_Next");
    Navigator.nextPage();
  }));
  dragWindow($("#header")[0]);

  var selected = getProperty("selected_lang");
  if (selected !== "") appExternal.setLang(appExternal.getParsedInstallLanguage(selected));
  setTextToPage();
  initComponents();

  setTrackingProperty(Track_Properties.STUB_LANGUAGE, getLanguage().toLowerCase());
  setTrackingProperty(Track_Properties.STUB_CHANNEL, installParams.CHNL);
  setTrackingProperty(Track_Properties.PROD_BUILD_NUMBER, installParams.VERSION);
  setTrackingProperty(Track_Properties.MAJOR_VERSION, installParams.MAJORVERSION);
  trackingByAnalyticsSDK("install.start", "");

  fillLanguageList();
  if (isSilentlyLaunch()) Navigator.nextPage();
}));
