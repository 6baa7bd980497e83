// The product cannot be offered in the user's country.

// The country's name in the page language: the language table's text under the country key,
// else the name the system's locale data has for the region code, else the code itself.
function countryName() {
  var country = getProperty("Country");
  var text = getLangText()[country];
  if (typeof text === "string" && text !== "") return text;
  var code = country.toUpperCase();
  if (!/^[A-Z]{2}$/.test(code) || typeof Intl === "undefined" || !Intl.DisplayNames) return country;
  try {
    var name = new Intl.DisplayNames([document.documentElement.lang || "en"], {type: "region"}).of(code);
    return typeof name === "string" && name !== "" && name !== code ? name : country;
  } catch (e) {
    return country;
  }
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

  setTextToPage();  // also the document's language, which names the country
  var tip = getMultiText("embargoCountryWarningTip")
                .replace("%country%", countryName())
                .replace("%product%", Feature_ProductName);
  $("#tip").text(tip);
}));
