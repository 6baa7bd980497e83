// Installer manifest of the release channel: what the pages download and install.
// The served copy replaces $BUILDNUMBER$ with the build number (for example 24_1_162).
var Components = [
  {
    group: 0,
    sku: "Pro",
    type: ComponentType.Prerequiste | ComponentType.MustSelect,
    name: "DotNet",
    minValue: "528040",
    registry: {check: true, key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", value: "Release"},
    estimatedTime: 5,
    files: [
      {
        name: "Quillmap\\ndp48-Web.exe",
        url: "https://download.brelloc.com/Redists/DotNet4.8/ndp48-Web.exe",
        param: "/q /norestart",
        size: 1439328,
        installSize: 1439328,
        crc: ""
      }
    ]
  },
  {
    group: 0,
    sku: "Pro",
    type: ComponentType.Prerequiste | ComponentType.MustSelect,
    name: "WebView2",
    minValue: "87",
    registry: {check: true, key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", value: "pv"},
    registryWOW: {check: true, key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", value: "pv"},
    estimatedTime: 5,
    files: [
      {
        name: "Quillmap\\MicrosoftEdgeWebview2Setup.exe",
        url: "https://download.brelloc.com/Redists/WebView2/MicrosoftEdgeWebview2Setup.exe",
        param: "/silent /install",
        size: 1781016,
        installSize: 1781016,
        crc: ""
      }
    ]
  },
  {
    group: 0,
    sku: "Pro",
    type: ComponentType.Prerequiste | ComponentType.MustSelect | ComponentType.X64,
    name: "VS2015RedistX64",
    office32BitCheck: true,
    registry: {check: false, key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64", value: "Version"},
    versionCheck: {check: true, path: "System64Folder", filename: "msvcp140.dll", version: "14.38.33130.0"},
    estimatedTime: 5,
    files: [
      {
        name: "Quillmap\\vc_redist.x64.exe",
        url: "https://download.brelloc.com/Redists/VC2022Redist/vc_redist.x64.exe",
        param: "/q /norestart /wait",
        size: 15302984,
        installSize: 15302984,
        crc: ""
      }
    ]
  },
  {
    group: 0,
    sku: "Pro",
    type: ComponentType.X64 | ComponentType.MustSelect,
    name: "ProductName",
    program: "Quillmap.exe",
    estimatedTime: 10,
    version: "$BUILDNUMBER$",
    registry: {check: true, key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brelloc\\Quillmap\\24\\Installer", value: "MainDir"},
    files: [
      {
        name: "Quillmap\\$BUILDNUMBER$\\64Bit\\Quillmap 24.msi",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/64Bit/Quillmap%2024.msi",
        param: "/qn TRANSFORMS=${LANG_ID}.mst HIDE_FINISH=1 READER_ENABLED=0 QM_UNINSTALL_SURVEY=1 REBOOT=ReallySuppress",
        size: 352094208,
        installSize: 46800640,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\64Bit\\1033.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/64Bit/1033.mst",
        size: 28672,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\64Bit\\1031.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/64Bit/1031.mst",
        size: 299008,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\64Bit\\1034.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/64Bit/1034.mst",
        size: 126976,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\64Bit\\1036.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/64Bit/1036.mst",
        size: 299008,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\64Bit\\1041.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/64Bit/1041.mst",
        size: 98304,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\64Bit\\2052.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/64Bit/2052.mst",
        size: 106496,
        installSize: 0,
        crc: ""
      }
    ]
  },
  {
    group: 0,
    sku: "Pro",
    type: ComponentType.X86 | ComponentType.MustSelect,
    name: "ProductName",
    program: "Quillmap.exe",
    estimatedTime: 10,
    version: "$BUILDNUMBER$",
    registry: {check: false, key: "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brelloc\\Quillmap\\24\\Installer", value: "MainDir"},
    files: [
      {
        name: "Quillmap\\$BUILDNUMBER$\\32Bit\\Quillmap 24.msi",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/32Bit/Quillmap%2024.msi",
        param: "/qn TRANSFORMS=${LANG_ID}.mst HIDE_FINISH=1 READER_ENABLED=0 QM_UNINSTALL_SURVEY=1 REBOOT=ReallySuppress",
        size: 347218944,
        installSize: 46800640,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\32Bit\\1033.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/32Bit/1033.mst",
        size: 28672,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\32Bit\\1031.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/32Bit/1031.mst",
        size: 299008,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\32Bit\\1034.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/32Bit/1034.mst",
        size: 126976,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\32Bit\\1036.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/32Bit/1036.mst",
        size: 303104,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\32Bit\\1041.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/32Bit/1041.mst",
        size: 102400,
        installSize: 0,
        crc: ""
      },
      {
        name: "Quillmap\\$BUILDNUMBER$\\32Bit\\2052.mst",
        url: "https://download.brelloc.com/Builds/Quillmap241/$BUILDNUMBER$/32Bit/2052.mst",
        size: 106496,
        installSize: 0,
        crc: ""
      }
    ]
  }
];
