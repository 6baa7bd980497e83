// Runs every planned installer, one at a time; after the last one it starts the product, opens
// the thank-you page and ends the program.

var installing = {
  started: 0,
  restart: false,
  isISO: false,
  is64: false,
  status: Config_Status.COMPLETED,
  isInstalled: false,
  isRepair: false,
  rebootAtEnd: false,
  current: 0,
  total: 1,
  ended: false,
  smoother: null
};

function showInstallProgress() {
  if (installing.current === 0) return;
  var raw = progressPercent(installing.current, installing.total, Jobs.getComponentTime(),
                            Jobs.getIntalledTime(Jobs.getJobID(), Jobs.getComponentID()),
                            Jobs.getJobTime());
  var shown = installing.smoother.next(raw);
  $("#percent").text(getMultiText("complete").replace("%d%", String(Math.round(shown))));
  InstallProgress.setValue(shown);
}

function startProgressTimer() {
  InstallProgress.start(showInstallProgress, 200, function () {
    if (!installing.ended) startProgressTimer();
  });
}

function packagePath(file) {
  if (!installing.isISO) return joinPath(getProperty("downloadPath"), file.name);
  var media = getProperty("PackagePath");
  if (media !== "") return nativePath(media + file.name);
  return joinPath(String(appExternal.getCurrentPath()), file.name);
}

// The product is running and the user gave up closing it.
function productStillRunning(component) {
  if (appExternal.isRunning(String(component.program), getMultiText("AppRunningTitle"),
                            getMultiText("AppRunning")) !== true) {
    return false;
  }
  trackUserActivity("Installing_Close");
  notifyFinalStatus(Config_Status.CANCEL_QMRUNNING);
  installing.ended = true;
  closeApp();
  return true;
}

// MSI parameters, and whether (and how) this package is to run at all.
function msiParameters(file, component) {
  var parameters = String(file.param);
  if (getProperty("installPath") !== "") {
    parameters += " INSTALLDIR=\"" + getProperty("installPath") + "\"";
  }
  if (isValidAndNotEmpty(installParams.EXE_PARAMETERS)) parameters += " " + installParams.EXE_PARAMETERS;
  // Only the main application has a program whose version tells what is installed.
  var state = isValid(component.program) ? isComponentInstalled(component) : "NotInstalled";
  if (state === "NewerInstalled") {
    installing.status = Config_Status.ERROR_NEWERINSTALLED;
    return null;
  }
  if (state !== "NotInstalled" && productStillRunning(component)) return undefined;
  if (state === "SameInstalled") {
    installing.isRepair = true;
    return parameters + " _IsMaintenance=Repair";
  }
  installing.isInstalled = true;
  return parameters;
}

function noInstallerLeft() {
  if (installing.isInstalled || installing.isRepair) {
    closeInstall();
  } else {
    onInstalled(Config_ErrorHandle.NewerInstalled, 0, 0);
  }
}

function installFromCurrent() {
  var file = Jobs.getCurrentFile();
  while (file !== null && !isValid(file.param)) file = Jobs.getNextFile();
  if (file === null) {
    noInstallerLeft();
    return;
  }
  var component = Jobs.getCurrentComponent();
  var parameters = String(file.param);
  if (/\.msi$/i.test(file.name)) {
    parameters = msiParameters(file, component);
    if (parameters === undefined) return;  // the program ends
    if (parameters === null) {
      noInstallerLeft();
      return;
    }
  }
  parameters = replaceParams(parameters);
  // The native side takes whole seconds.
  var seconds = Math.max(1, Math.round(Jobs.estimatedTimeOf(component)));
  appExternal.install(packagePath(file), parameters, seconds, safely(onInstalled));
}

function restartNow() {
  appExternal.restartSystem(getMultiText("restartInformation"), getMultiText("information"));
}

function installedOne(component) {
  if (component !== null) {
    if (component.name === "DotNet") installParams.DOTNET_UPDATED = "yes";
    if (component.name === "WebView2") installParams.WEBVIEW_UPDATED = "yes";
    if (isValid(component.program) && isValid(component.registry)) {
      var folder = getDataFromReg(component.registry.key, component.registry.value);
      if (folder.length >= 3) setProperty("startProgram", joinPath(folder, component.program));
    }
    if (Config_ModifyRepairRemove && component.name === "MainContent") {
      appExternal.setUninstallRegistryFromStub(String(component.productCode || ""), installing.is64);
    }
  }
  if (Jobs.getNextFile() !== null) {
    installing.current = 0;
    installing.total = 1;
    installFromCurrent();
  } else {
    closeInstall();
  }
}

function onInstalled(result, total, current) {
  var e = Config_ErrorHandle;
  if (result === e.Running) {
    installing.current = current;
    installing.total = total;
    return;
  }
  var component = Jobs.getCurrentComponent();
  if (component !== null) updateComponents(component.name + (installing.is64 ? "64" : "32"));

  if (result === e.Reboot) {
    if (Feature_DeferRebootToEnd) {
      installing.rebootAtEnd = true;
      installing.status = Config_Status.COMPLETED;
      result = e.NoError;
    } else {
      installing.ended = true;
      if (Feature_RestartHandler) {
        prepareResume("INSTALLING");
        restartNow();
      }
      appExternal.terminateWindow();
      return;
    }
  }
  // 1638: another version of the product is already installed.
  if (result !== e.NoError && Number(appExternal.getLastInstallError()) === 1638) result = e.NoError;

  if (result !== e.NoError) {
    installing.status = installFailureStatus(result, component === null ? "" : component.name);
    setProperty("Config_Status", String(installing.status));
    var message = getErrorText(result, "Install");
    if (Config_Essential) {
      installing.ended = true;
      InstallProgress.stop();
      setProperty("errorMessage", message);
      Navigator.goPage("../Error/page.html");
      return;
    }
    appExternal.messageBox(message, getMultiText("error"));
  }
  installedOne(component);
}

function closeInstall() {
  installing.ended = true;
  InstallProgress.stop();
  setTrackingProperty(Track_Properties.INSTALL_DURATION,
                      Math.floor((new Date().getTime() - installing.started) / 1000));
  setTrackingProperty(Track_Properties.DOTNET_UPDATED, installParams.DOTNET_UPDATED);
  setTrackingProperty(Track_Properties.WEBVIEW_UPDATED, installParams.WEBVIEW_UPDATED);

  if (installing.rebootAtEnd) {
    if (Feature_RestartHandler) {
      prepareResume("INSTALLING");
      notifyFinalStatus(installing.status);
      trackingInstallCompletedStatus();
      restartNow();
    }
    appExternal.terminateWindow();
    return;
  }
  if (installing.isRepair) installing.status = Config_Status.REPAIR;
  setProperty("Config_Status", String(installing.status));
  notifyFinalStatus(installing.status);
  // A silent install shows nothing to anyone: no product window, no thank-you page.
  if (!isSilentlyLaunch()) {
    var program = getProperty("startProgram");
    if (program !== "") appExternal.startProgram(program, "");
    if (!installing.isRepair && Feature_ThankYouPage) openThankYouPage();
  }
  closeApp();
}

function startInstall() {
  var skip = getProperty("IsSkipInstalled");
  var skipInstalled = skip === "true" || skip === "";
  Jobs.setJobs(Config_MultiDownload, skipInstalled, installing.restart);
  if (Jobs.getTotalJobCount() > 0) {
    Jobs.setIntalledTime();
    installFromCurrent();
  } else if (installing.restart) {
    Navigator.nextPage();
  } else {
    onInstalled(skipInstalled ? Config_ErrorHandle.HaveInstalled : Config_ErrorHandle.FileNotExist, 0, 0);
  }
}

$(document).ready(safely(function () {
  $("#launch").on("click", safely(function () {
    trackUserActivity("Installing_Launch");
    var program = getProperty("startProgram");
    if (program !== "") appExternal.startProgram(program, "");
  }));
  dragWindow($("#header")[0]);

  installing.started = new Date().getTime();
  Config_Steps.Current = Config_Steps.Install;
  var mode = appExternal.getResumeMode();
  installing.restart = mode === Config_ResumeMode.DOWNLOADING || mode === Config_ResumeMode.INSTALLING;
  if (mode === Config_ResumeMode.INSTALLING) {
    // The install asked for a restart at its end: only the product and the thank-you page remain.
    resume();
    if (!isSilentlyLaunch()) {
      var program = getProperty("startProgram");
      if (program !== "") appExternal.startProgram(program, "");
      openThankYouPage();
    }
    closeApp();
    return;
  }

  setTextToPage();
  installing.isISO = getProperty("isISO") === "true";
  installing.is64 = getProperty("isDownload64") === "true";
  setProperty("Config_Status", "");
  setProperty("LANG_ID", String(languageIdOf(getLanguage())));

  var base = appExternal.getBaseRegKey();
  var downloadPath = installing.isISO ? joinPath(String(appExternal.getCurrentPath()), "")
                                      : getProperty("downloadPath");
  appExternal.setDataToReg(base, "InstallPath", getProperty("installPath"), true);
  appExternal.setDataToReg(base, "DownloadPath", downloadPath, true);

  installing.smoother = new ProgressSmoother(Process_Smooth_Threshod);
  $("#percent").text(getMultiText("complete").replace("%d%", "0"));
  startProgressTimer();
  startInstall();
}));
