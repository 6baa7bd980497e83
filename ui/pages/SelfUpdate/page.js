// Looks for a newer installer; downloads it and hands over, or goes on with this one.

var selfUpdate = {timer: null};

function showUpdateProgress() {
  var current = Number(getProperty("downloadCurrent")) || 0;
  var total = Number(getProperty("downloadTotal")) || 0;
  var percent = total > 0 ? Math.min(100, Math.floor(current * 100 / total)) : 0;
  $(".update_value").css("width", percent + "%");
  if (percent >= 100 && selfUpdate.timer !== null) {
    window.clearInterval(selfUpdate.timer);
    selfUpdate.timer = null;
  }
}

// Nothing newer: the same way on as without the update check, so the manifest is refreshed and
// the prerequisites are checked (Initialization), or the resumed page gets the fresh manifest.
function goOnWithoutUpdate() {
  sizeWindow();
  var mode = appExternal.getResumeMode();
  if (mode === Config_ResumeMode.DOWNLOADING) {
    resumePage("Downloading", Config_MultiDownload);
  } else if (mode === Config_ResumeMode.INSTALLING) {
    resumePage("Installing", Config_MultiDownload);
  } else {
    Navigator.goSpecifiedPage(Config_SequencePages[0]);
  }
}

function checkForUpdate() {
  var url = String(installParams.UPDATE_STUB_URL);
  if (appExternal.isNeedSelfUpdate(url) !== true) {
    goOnWithoutUpdate();
    return;
  }
  $("#update_title").attr("text", "downloadUpdatesText");
  setTextToPage();
  $("#update_bar").css("visibility", "visible");
  selfUpdate.timer = window.setInterval(safely(showUpdateProgress), 400);
  appExternal.selfUpdate(url, safely(function (result) {
    if (result === Config_ErrorHandle.Running) return;
    if (selfUpdate.timer !== null) window.clearInterval(selfUpdate.timer);
    if (result === Config_ErrorHandle.NoError) {
      $(".update_value").css("width", "100%");
      appExternal.closeWindow();  // the new installer takes over
    } else {
      showError(getMultiText("updateErrorText"));
    }
  }));
}

$(document).ready(safely(function () {
  // This small window is not scaled.
  document.body.style.transform = "none";
  appExternal.setWindowSize(464, 124);
  initializeDefaultLang();
  setTextToPage();
  window.setTimeout(safely(checkForUpdate), 1000);
}));
