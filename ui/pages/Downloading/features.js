// "ResumableSimple": resumable, block-verified download; "Simple": plain transfer.
var Feature_DownloadMode = "ResumableSimple";
var Feature_IsSecureDownload = false;
var Feature_IsCrcCheck = false;
// "Current", "Desktop" or "Temp".
var Feature_DownloadDirMode = "Current";
var Feature_IsBillBoardsEnabled = false;
var Feature_ModuleOption = false;
var Feature_DiskspaceCheck = true;
var Feature_SkipInstalled = true;
var Feature_CheckingProgressBar = true;
var Feature_IsDestinationHide = true;
