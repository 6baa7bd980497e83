// Shows why the run failed and reports the status the failing page recorded.

$(document).ready(function () {
  // Closing must work whatever else fails on this page.
  $("#exit").on("click", function () {
    try {
      trackUserActivity("Error_Exit");
    } finally {
      closeApp();
    }
  });
  $("#close").on("click", function () {
    try {
      trackUserActivity("Error_Close");
    } finally {
      closeApp();
    }
  });
  dragWindow($("#header")[0]);

  var silent = false;
  try {
    var status = Number(getProperty("Config_Status") || Config_Status.CANCEL);
    notifyFinalStatus(isFinite(status) ? status : Config_Status.ERROR);
    silent = isSilentlyLaunch();
  } finally {
    if (silent) {
      closeApp();
    } else {
      appExternal.showWindow();
      setTextToPage();
      // A language whose table lacks the message's text still shows a message.
      var message = getProperty("errorMessage");
      $("#message").html(message !== "" ? message : getMultiText("unknowError"));
    }
  }
});
