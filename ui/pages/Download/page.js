// Where to download to (and, with the module option, what): shows the space needed and free.

var downloadChoice = {folder: ""};

function defaultDownloadFolder() {
  if (Feature_DownloadDirMode === "Default") return Feature_DefaultDownloadDir;
  if (Feature_DownloadDirMode === "Desktop") return String(appExternal.getDesktopPath());
  if (Feature_DownloadDirMode === "Temp") return String(appExternal.getTempPath(""));
  return String(appExternal.getCurrentPath());
}

function showDownloadSpace() {
  var folder = downloadChoice.folder;
  $("#folder").text(folder);
  setProperty("downloadPath", folder);
  Jobs.setJobs(Config_MultiDownload, false, false);
  Jobs.setDownloadSize();
  if (!validatePath(folder)) {
    $("#required_space").html(getMultiText("pathInvalidText"));
    $("#available_space").html("");
    ButtonConttoller.disableBtn("#download_only, #download_install");
    return;
  }
  var required = Math.max(0, Jobs.getTotalJobSize() - Jobs.getAllDownloadedSize(false));
  var available = getAvailableSpace(folder);
  $("#required_space").html(getMultiText("requiredSpaceText").replace("$reqSpace", getFormatSize(required)));
  $("#available_space").html(getMultiText("availableSpaceText").replace("$avaSpace", getFormatSize(available)));
  if (available < required) {
    ButtonConttoller.disableBtn("#download_only, #download_install");
  } else {
    ButtonConttoller.enableBtn("#download_only, #download_install");
  }
}

function fillModules() {
  var bits = getProperty("isDownload64") === "true" ? 64 : 32;
  var flag = bits === 64 ? ComponentType.X64 : ComponentType.X86;
  var components = componentsOfSku();
  for (var i = 0; i < components.length; ++i) {
    var c = components[i];
    if (!hasFlag(c, flag) || hasFlag(c, ComponentType.Prerequiste)) continue;
    if (hasFlag(c, ComponentType.Patch) && Config_PatchOption !== "ForceShow" &&
        Config_PatchOption !== "UserOption") {
      continue;
    }
    var box = $("<input type='checkbox'>").attr("data-property", c.name + bits);
    box.prop("checked", getProperty(c.name + bits) !== "false");
    if (hasFlag(c, ComponentType.MustSelect)) box.attr("disabled", "disabled");
    box.on("change", safely(function () {
      setProperty($(this).attr("data-property"), this.checked ? "true" : "false");
      showDownloadSpace();
    }));
    $("<li>").append($("<label>").append(box).append($("<span>").html(getMultiText(c.name))))
        .appendTo("#module_list");
  }
  $("#modules").show();
}

function chooseDownload(downloadOnly) {
  trackUserActivity(downloadOnly ? "Download_DownloadOnly" : "Download_Download/Install");
  setProperty("isDownloadOnly", downloadOnly ? "true" : "false");
  setProperty("downloadPath", downloadChoice.folder);
  Navigator.nextPage();
}

$(document).ready(safely(function () {
  $("#close").on("click", safely(function () {
    trackUserActivity("Download_Close");
    notifyFinalStatus(Config_Status.CANCEL_DOWNLOAD);
    closeApp();
  }));
  $("#back").on("click", safely(function () {
    trackUserActivity("Download_Back");
    Navigator.previousPage();
  }));
  $("#browse").on("click", safely(function () {
    trackUserActivity("Download_Browse");
    downloadChoice.folder = String(appExternal.selectFolder(downloadChoice.folder));
    showDownloadSpace();
  }));
  $("#download_only").on("click", safely(function () {
    chooseDownload(true);
  }));
  $("#download_install").on("click", safely(function () {
    chooseDownload(false);
  }));
  dragWindow($("#header")[0]);
  if (!Feature_IsHideBackButton) $("#back").show();

  if (getProperty("isISO") === "true") {
    Navigator.nextPage();
    return;
  }
  downloadChoice.folder = getProperty("downloadPath") !== "" ? getProperty("downloadPath")
                                                             : defaultDownloadFolder();
  selectBitness();
  if (typeof Feature_ModuleOption !== "undefined" && Feature_ModuleOption) fillModules();
  if (isSilentlyLaunch() || getProperty("InstallMode") === "Complete") {
    chooseDownload(false);
    return;
  }
  showDownloadSpace();
}));
