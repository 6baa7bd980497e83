// Asks whether Quillmap may send anonymous usage data.

function answerAnalytics(agreed) {
  trackUserActivity(agreed ? "Analytics_Agree" : "Analytics_Disagree");
  var choice = agreed ? "opt-in" : "opt-out";
  trackingByAnalyticsSDK("install.analytics", "install.analytics=" + choice);
  setTrackingProperty(Track_Properties.INSTALL_ANALYTICS, choice);
  appExternal.setDataToReg(productSettingsKey(), "GDPR_OPTIN", agreed ? "1" : "0", true);
  Navigator.nextPage();
}

$(document).ready(safely(function () {
  $("#close").on("click", safely(function () {
    trackUserActivity("Analytics_Close");
    notifyFinalStatus(Config_Status.CANCEL_ANALYTICS);
    closeApp();
  }));
  $("#agree").on("click", safely(function () {
    answerAnalytics(true);
  }));
  $("#disagree").on("click", safely(function () {
    answerAnalytics(false);
  }));
  $("#back").on("click", safely(function () {
    trackUserActivity("Analytics_Back");
    Navigator.previousPage();
  }));
  dragWindow($("#header")[0]);

  if (isSilentlyLaunch()) {
    Navigator.nextPage();
    return;
  }
  $("#privacy").attr("href", Feature_PrivacyPolicyLink.replace("${lang}", getLanguage().toLowerCase()));
}));
