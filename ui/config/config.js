// Framework settings of the pages. The native side never reads this file: what it needs, the
// pages hand over through the operations.

var Config_SequencePages = ["Initialization", "Welcome", "Prerequisite", "Agreement", "Analytics",
                            "Downloading", "Installing", "Finish"];

// true: DOWNLOAD_URL names a manifest; false: it names the one package file.
var Config_MultiDownload = true;
// Single-file mode's main component (only read when Config_MultiDownload is false).
var Config_SingleDownload = {
  program: "Quillmap.exe",
  estimatedTime: 10,
  registry: {
    check: true,
    key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brelloc\\Quillmap\\24\\Installer",
    value: "MainDir"
  },
  version: "24_1_0"
};

// "Disable", "Force" or "UserOption".
var Config_OSArchitectureSelection = "Disable";
// true: a failed download or install ends on the Error page; false: a message, then go on.
var Config_Essential = true;
var Config_SupportSelfUpdate = false;
// "Disable", "ForceHidden", "ForceShow" or "UserOption".
var Config_PatchOption = "Disable";
var Config_ExtractInDownload = false;
var Config_CheckPrerequiste = true;
var Config_MinSupportOS = "Windows 7 SP1";
var Config_MinOSBit = "x86";
var Config_SkipRegistryPage = false;
var Config_ModifyRepairRemove = false;

var Config_Steps = {NotStart: 0, Download: 1, Extract: 2, Install: 3, Current: 0};

// Result codes of the download, install and manifest callbacks; the native table has the same
// names and numbers.
var Config_ErrorHandle = {
  NoError: 0,
  UnknowError: 1,
  FileNotExist: 2,
  DiskFull: 3,
  Failure: 4,
  Abort: 5,
  Md5Error: 6,
  VolumeReadOnly: 7,
  NoNetwork: 8,
  Cancelled: 9,
  Running: 10,
  Reboot: 11,
  HaveInstalled: 12,
  OtherInstalling: 13,
  NewerInstalled: 14
};

var Config_ResumeMode = {NONE: 0, DOWNLOADING: 1, INSTALLING: 2};

var Config_SourceIDMapping = {"123456": "Pro", "123789": "Std"};

// The resume record's value names; the key comes from getBaseRegKey().
var Config_RegRecorder = {
  Key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Aldmere\\launchweave",
  OS: "OS",
  IsISO: "IsISO",
  Lang: "Lang",
  Directory: "Directory",
  IsDownloadOnly: "IsDownloadOnly",
  DownloadUrl: "DownloadUrl",
  DownloadSize: "DownloadSize",
  Program: "Program",
  Components: "Components"
};

var Config_ProgressItem = {LastProcess: 0, CurrentProcess: 0, TotalProcess: 1};

var ComponentType = {
  Inherit: 0,
  X86: 1,
  X64: 2,
  Selectable: 4,
  MustSelect: 8,
  Patch: 16,
  Prerequiste: 32
};

var Config_PostInstallActionType = {APP: 0, URL: 1, CMD: 2};

var Config_PostInstallActions = [
  {
    type: Config_PostInstallActionType.APP,
    reg: {key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Aldmere\\Setup\\LaunchWeave", value: "RunAPP"},
    data: ""
  },
  {
    type: Config_PostInstallActionType.URL,
    reg: {key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Aldmere\\Setup\\LaunchWeave", value: "OpenURL"},
    data: ""
  },
  {
    type: Config_PostInstallActionType.CMD,
    reg: {key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Aldmere\\Setup\\LaunchWeave", value: "ExecuteCMD"},
    data: ""
  }
];

// Prerequisites of single-file mode, in the manifest's schema.
var Config_PrerequisteComponents = [
  {
    group: 0,
    sku: "Pro",
    type: ComponentType.Prerequiste | ComponentType.MustSelect,
    name: "DotNet",
    minValue: "393297",
    registry: {
      check: true,
      key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
      value: "Release"
    },
    estimatedTime: 5,
    files: [
      {
        name: "Quillmap\\NDP462-KB3151802-Web.exe",
        url: "https://download.brelloc.com/Redists/DotNet4.6.2/NDP462-KB3151802-Web.exe",
        param: "/q /norestart",
        size: 1429344,
        installSize: 1429344,
        crc: "",
        isResumeDownload: true
      }
    ]
  }
];

// Final status of a run, reported with notifyFinalStatus.
var Config_Status = {
  NOTSTART: 0,
  COMPLETED: 1,
  ERROR: 2,
  CANCEL: 3,
  ENVIRONMENT_NOT_MEET: 4,
  DOWNLOADED: 5,
  STUB_FAILED: 6,
  REPAIR: 7,
  CANCEL_WELCOME: 8,
  CANCEL_PREREQ: 9,
  CANCEL_AGREEMENT: 10,
  CANCEL_ANALYTICS: 11,
  CANCEL_DOWNLOAD: 12,
  CANCEL_DOWNLOADING: 13,
  CANCEL_INSTALLING: 14,
  CANCEL_QMRUNNING: 15,
  CANCEL_EMBARGO: 16,
  ERROR_DOTNET: 17,
  ERROR_WEBVIEW2: 18,
  ERROR_VSREDIST: 19,
  ERROR_PRODUCT: 20,
  ERROR_DOWNLOAD: 21,
  ERROR_NEWERINSTALLED: 22,
  ERROR_ALREADYINSTALLING: 23
};

// Indices of setTrackingProperty.
var Track_Properties = {
  STUB_CHANNEL: 0,
  STUB_LANGUAGE: 1,
  PROD_BUILD_NUMBER: 2,
  INSTALL_ANALYTICS: 3,
  INSTALL_LICENSE: 4,
  OFFICE_BIT: 5,
  OFFICE_VERSION: 6,
  MAJOR_VERSION: 7,
  DOWNLOAD_DURATION: 8,
  INSTALL_DURATION: 9,
  DOTNET_UPDATED: 10,
  WEBVIEW_UPDATED: 11
};
