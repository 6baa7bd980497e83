// Sets the language, checks the prerequisites on the bundle's manifest, refreshes the manifest,
// then goes on.

function leaveInitialization() {
  if (Config_ModifyRepairRemove && isMainContentInstalled()) {
    appExternal.isUninstallModeLaunch();
    Navigator.gotoPageAndTrackAction("UserOption", "Initialization_UserOption");
    return;
  }
  Navigator.nextPage();
}

$(document).ready(safely(function () {
  $("#close").on("click", safely(function () {
    trackUserActivity("Initialization_Close");
    notifyFinalStatus(Config_Status.CANCEL);
    closeApp();
  }));
  dragWindow($("#header")[0]);

  initializeDefaultLang();
  setTextToPage();
  if (Feature_IsBillBoardsEnabled && BillboardController.init("#billboards", "Initialization")) {
    $("#center_image").hide();
    $("#billboards").show();
    BillboardController.startSwitch(Feature_BillboardSwitchInterval);
  }
  InstallProgress.startLoading();

  setProperty("isISO", Feature_IsISO ? "true" : "false");
  if (Config_CheckPrerequiste) checkPrerequisite();

  if (!Config_MultiDownload) {
    leaveInitialization();
    return;
  }
  updateInstallerList(function () {
    window.setTimeout(safely(leaveInitialization), Feature_ShowPageTime);
  });
}));
