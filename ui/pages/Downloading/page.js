// Downloads every planned file, one at a time, and goes on to Installing.

var downloading = {
  started: 0,
  restart: false,
  resumable: true,
  current: 0,
  total: 1,
  ended: false,
  rate: null
};

// The download speed over the last twenty seconds: the transfer reports its progress in whole
// verified blocks, so a speed between two reports would jump from nothing to a burst and back.
function RateEstimator(windowMs) {
  this.windowMs = windowMs || 20000;
  this.samples = [];
  this.speed = 0;
}

RateEstimator.prototype.next = function (bytes, now) {
  var last = this.samples[this.samples.length - 1];
  if (last !== undefined && bytes < last.bytes) this.samples = [];  // counted afresh
  this.samples.push({bytes: bytes, time: now});
  while (this.samples.length > 2 && now - this.samples[1].time >= this.windowMs) this.samples.shift();
  var first = this.samples[0];
  var seconds = (now - first.time) / 1000;
  if (seconds >= 2 && bytes > first.bytes) this.speed = (bytes - first.bytes) / seconds;
  return this.speed;
};

// "Estimated time remaining: 00:01:05 (1.20MB/s)", or "" before there is a speed to go by.
function timeLeftText(remaining, speed) {
  if (!(speed > 0)) return "";
  return getMultiText("EstimatedTimeText") + " " + getFormatTime(Math.ceil(Math.max(0, remaining) / speed)) +
         " (" + getFormatSize(speed) + "/s)";
}

// The bytes of every job before the current one.
function bytesOfEarlierJobs() {
  var sum = 0;
  for (var j = 0; j < Jobs.getJobID(); ++j) sum += Number(Jobs.jobSize[j]) || 0;
  return sum;
}

function downloadFolder() {
  if (Feature_DownloadDirMode === "Desktop") return String(appExternal.getDesktopPath());
  if (Feature_DownloadDirMode === "Temp") return String(appExternal.getTempPath(""));
  return String(appExternal.getCurrentPath());
}

function showDownloadProgress() {
  if (downloading.current === 0) return;
  var file = Jobs.getCurrentFile();
  if (file === null) return;
  var size = Number(file.size) || 0;
  var before = Jobs.getDownloadedSize(Jobs.getJobID(), Jobs.getComponentID(), Jobs.getFileID());
  var jobSize = Jobs.getJobSize();
  var val = progressPercent(downloading.current, downloading.total, size, before, jobSize);
  $("#file_line").text(getMultiText("DownloadingText") + " " + getFilename(file.name));
  var done = before + (downloading.total > 0 ? size * Math.min(1, downloading.current / downloading.total) : 0);
  $("#size_line").html(getFormatSize(done) + getMultiText("outOf") + getFormatSize(jobSize));
  var all = bytesOfEarlierJobs() + done;
  var speed = downloading.rate.next(all, new Date().getTime());
  $("#time_line").text(timeLeftText(Jobs.getTotalJobSize() - all, speed));
  InstallProgress.setValue(val);
}

function startProgressTimer() {
  // A full bar ends one job: the timer starts again for the next.
  InstallProgress.start(showDownloadProgress, 500, function () {
    if (!downloading.ended) startProgressTimer();
  });
}

function downloadCurrentFile() {
  var file = Jobs.getCurrentFile();
  var crc = Feature_IsCrcCheck && isValid(file.crc) ? String(file.crc) : "";
  var target = joinPath(getProperty("downloadPath"), file.name);
  var folder = getFilePath(target);
  if (folder !== "" && !isFileExist(folder)) createDirectory(folder);
  appExternal.download(String(file.url), target, crc, Feature_IsSecureDownload === true,
                       downloading.resumable, safely(onDownloaded));
}

function leaveDownloading() {
  if (getProperty("isDownloadOnly") === "true") {
    Navigator.goPage("../Finish/page.html");
  } else if (isSilentlyLaunch() || getProperty("InstallMode") === "Complete") {
    Navigator.goPage("../Installing/page.html");
  } else {
    Navigator.nextPage();
  }
}

function downloadedOne() {
  if (Jobs.getNextFile() !== null) {
    downloading.current = 0;
    downloading.total = 1;
    downloadCurrentFile();
    return;
  }
  downloading.ended = true;
  setProperty("Config_Status", String(Config_Status.DOWNLOADED));
  setTrackingProperty(Track_Properties.DOWNLOAD_DURATION,
                      Math.floor((new Date().getTime() - downloading.started) / 1000));
  window.setTimeout(safely(leaveDownloading), 1000);
}

function onDownloaded(result, total, current) {
  var e = Config_ErrorHandle;
  if (result === e.Running) {
    downloading.current = current;
    downloading.total = total;
    return;
  }
  if (result === e.Abort) {
    notifyFinalStatus(Config_Status.CANCEL_DOWNLOADING);
    InstallProgress.stop();
    return;
  }
  if (result !== e.NoError) {
    var status = result === e.HaveInstalled ? Config_Status.COMPLETED : Config_Status.ERROR_DOWNLOAD;
    var message = getErrorText(result, "Download");
    setProperty("Config_Status", String(status));
    if (Config_Essential) {
      downloading.ended = true;
      InstallProgress.stop();
      setProperty("errorMessage", message);
      Navigator.goPage("../Error/page.html");
      return;
    }
    appExternal.messageBox(message, getMultiText("error"));
  }
  downloadedOne();
}

function startDownload() {
  var skipInstalled = getProperty("IsSkipInstalled") === "true";
  Jobs.setJobs(Config_MultiDownload, skipInstalled, downloading.restart);
  if (Jobs.getTotalJobCount() === 0) {
    var e = Config_ErrorHandle;
    onDownloaded(skipInstalled ? e.HaveInstalled : e.FileNotExist, 0, 0);
    return;
  }
  Jobs.setDownloadSize();
  downloadCurrentFile();
}

$(document).ready(safely(function () {
  $("#close").on("click", safely(function () {
    trackUserActivity("Downloading_Close");
    notifyFinalStatus(Config_Status.CANCEL_DOWNLOADING);
    closeApp();
  }));
  $("#start").on("click", safely(function () {
    trackUserActivity("Downloading_Start");
  }));
  $("#pause").on("click", safely(function () {
    trackUserActivity("Downloading_Pause");
  }));
  dragWindow($("#header")[0]);

  downloading.started = new Date().getTime();
  downloading.rate = new RateEstimator();
  Config_Steps.Current = Config_Steps.Download;
  setProperty("IsSkipInstalled", "false");
  // The folder the user chose on the Download page stays; without that page, the default one.
  if (getProperty("downloadPath") === "") setProperty("downloadPath", downloadFolder());
  if (appExternal.getResumeMode() === Config_ResumeMode.DOWNLOADING) {
    downloading.restart = true;
    resume();
  }
  if (getProperty("isISO") === "true") {
    Navigator.nextPage();
    return;
  }

  selectBitness();
  // The space check: planned bytes less the bytes already there, against the free space.
  Jobs.setJobs(Config_MultiDownload, false, downloading.restart);
  Jobs.setDownloadSize();
  validatePath(getProperty("downloadPath"));
  if (Feature_DiskspaceCheck) {
    downloading.required = Jobs.getTotalJobSize() - Jobs.getAllDownloadedSize(false);
    downloading.available = getAvailableSpace(getProperty("downloadPath"));
  }
  selectBitness();

  downloading.resumable = Feature_DownloadMode === "ResumableSimple";
  if (!Feature_IsDestinationHide) {
    $("#destination_path").text(getProperty("downloadPath"));
    $("#destination").show();
  }
  if (!Feature_CheckingProgressBar) $("#progress_panel").hide();
  $("#file_line").text(getMultiText("DownloadingText"));
  startProgressTimer();
  startDownload();
}));
