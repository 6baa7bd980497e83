// "installerlistJS": the space an install needs comes from the manifest's installSize.
var Feature_RequiredDiskSpaceCheck = "installerlistJS";
// "BaseOnDiskSpace": the folder can be changed only when its disk is short of space.
var Feature_InstallationPathOption = "BaseOnDiskSpace";
