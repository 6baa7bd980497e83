var Feature_DefaultDownloadDir = "C:\\SampleStub\\";
// "Default" (Feature_DefaultDownloadDir), "Current", "Desktop" or "Temp".
var Feature_DownloadDirMode = "Current";
var Feature_IsHideBackButton = true;
