var Feature_IsSkipInstall = true;
var Feature_RestartHandler = true;
var Feature_DeferRebootToEnd = true;
var Feature_LaunchApplicationButton = "Disable";
var Process_Smooth_Threshod = 1.00;
var Feature_ThankYouPage = true;
