// The product cannot be offered in the user's country.

// The country's name in the page language: the language table's text under the country key,
// or the key itself.
function countryName() {
  var country = getProperty("Country");
  var text = getLangText()[country];
  return typeof text === "string" && text !== "" ? text : country;
}

$(document).ready(safely(function () {
  $("#cancel").on("click", safely(function () {
    notifyFinalStatus(Config_Status.CANCEL_EMBARGO);
    closeApp();
  }));
  $("#close").on("click", safely(function () {
    var status = getProperty("Config_Status");
    notifyFinalStatus(status === "" ? Config_Status.CANCEL_EMBARGO : Number(status));
    closeApp();
  }));
  dragWindow($("#header")[0]);

  setTextToPage();
  var tip = getMultiText("embargoCountryWarningTip")
                .replace("%country%", countryName())
                .replace("%product%", Feature_ProductName);
  $("#tip").text(tip);
}));
