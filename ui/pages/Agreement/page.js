// The licence agreements: one for home, one for business use; Agree goes on.

var langCodes = {fr: "fra", de: "deu", zh: "chs", nl: "nld", jp: "jpn", ru: "rus", es: "esp"};

function termsOfUseLink() {
  var lang = getLanguage().toLowerCase();
  var code = isValid(langCodes[lang]) ? langCodes[lang] : "eng";
  return Feature_TermsOfUseLink.replace("${lang}", lang.toUpperCase()).replace("${langCode}", code);
}

function eulaBulaFaqLink() {
  return Feature_EulaBulaFaqLink.replace("${lang}", getLanguage().toLowerCase());
}

function acceptanceKey() {
  return appExternal.getBaseRegKey() + "\\ResumeRecord\\" + installParams.PRODUCT_FILE_NAME;
}

function leaveAgreement() {
  if (Config_SkipRegistryPage) {
    Navigator.goPage("../Prerequisite/page.html");
  } else {
    Navigator.nextPage();
  }
}

$(document).ready(safely(function () {
  $("#close").on("click", safely(function () {
    trackUserActivity("Agreement_Close");
    notifyFinalStatus(Config_Status.CANCEL_AGREEMENT);
    closeApp();
  }));
  $("#agree").on("click", safely(function () {
    trackUserActivity("Agreement_Next");
    leaveAgreement();
  }));
  $("#back").on("click", safely(function () {
    trackUserActivity("Agreement_Back");
    Navigator.previousPage();
  }));
  dragWindow($("#header")[0]);

  if (isSilentlyLaunch()) {
    Navigator.nextPage();
    return;
  }
  setTextToPage();
  $("#eula").attr("href", getMultiText("EULA_Link"));
  $("#bula").attr("href", getMultiText("BULA_Link"));

  if (Feature_SkipIfAccepted === "Enable") {
    if (getDataFromReg(acceptanceKey(), "skipAcceptedEula") === "true") {
      leaveAgreement();
      return;
    }
    $("#accept_box").show();
    $("#accept").on("change", safely(function () {
      if (this.checked) appExternal.setDataToReg(acceptanceKey(), "skipAcceptedEula", "true", true);
    }));
  }
}));
