// The end of a download-only run (or of a resumed run with nothing left to install).

function finishStatus() {
  var status = getProperty("Config_Status");
  return status === "" ? Config_Status.CANCEL : Number(status);
}

$(document).ready(safely(function () {
  $("#close").on("click", safely(function () {
    trackUserActivity("Finish_Close");
    closeApp();
  }));
  $("#finish").on("click", safely(function () {
    trackUserActivity("Finish_Finish");
    var program = getProperty("startProgram");
    if (program !== "") {
      if (Feature_ThankYouPage) openThankYouPage(Feature_UseTYPInInstallParams);
      appExternal.startProgram(program, "");
    }
    closeApp();
  }));
  $("#launch").on("click", safely(function () {
    trackUserActivity("Finish_Launch");
    var program = getProperty("startProgram");
    if (program !== "") appExternal.startProgram(program, "");
  }));
  dragWindow($("#header")[0]);

  notifyFinalStatus(finishStatus());
  if (isSilentlyLaunch()) {
    closeApp();
    return;
  }
  appExternal.showWindow();
  var option = getProperty("uninstallOption");
  if (option === "Repair") {
    $("#finish_text").attr("text", "repairFinishText");
  } else if (option !== "" && option !== "Modify") {
    $("#finish_text").attr("text", "uninstallFinishText");
  }
  setTextToPage();
  // A download-only run installed nothing: it says where the files are.
  if (getProperty("isDownloadOnly") === "true" && option === "") {
    $("#finish_text").removeClass("lang").text(
        getMultiText("downloadFinishText").replace("%folder%", getProperty("downloadPath")));
  }
  if (Feature_LaunchApplicationButton && getProperty("startProgram") !== "") $("#launch").show();
}));
