// What to install and where: the components of the chosen bitness and an install folder.

var installChoice = {folder: "", bits: 64};

// The product's current folder when it is installed; otherwise the package's own default.
function defaultInstallFolder() {
  var folder = getDataFromReg(installParams.REGISTRY.key, installParams.REGISTRY.value);
  return folder !== "" ? folder : getProperty("installPath");
}

function selectedComponents() {
  var list = [];
  var flag = installChoice.bits === 64 ? ComponentType.X64 : ComponentType.X86;
  var components = componentsOfSku();
  for (var i = 0; i < components.length; ++i) {
    var c = components[i];
    if (!hasFlag(c, flag) || hasFlag(c, ComponentType.Prerequiste)) continue;
    if (getProperty(c.name + installChoice.bits) !== "false") list.push(c);
  }
  return list;
}

function requiredInstallSpace() {
  var sum = 0;
  var components = selectedComponents();
  for (var i = 0; i < components.length; ++i) {
    var c = components[i];
    if (Jobs.getDataFromRegistry(c.registry)) continue;
    for (var f = 0; isValid(c.files) && f < c.files.length; ++f) {
      sum += Number(c.files[f].installSize) || 0;
    }
  }
  return sum;
}

function showInstallSpace() {
  var folder = installChoice.folder;
  $("#folder").text(folder !== "" ? folder : getMultiText("ProductName"));
  var required = requiredInstallSpace();
  var available = folder !== "" ? getAvailableSpace(folder) : getAvailableSpace(String(appExternal.getCurrentPath()));
  $("#required_space").html(getMultiText("requiredSpaceText").replace("$reqSpace", getFormatSize(required)));
  $("#available_space").html(getMultiText("availableSpaceText").replace("$avaSpace", getFormatSize(available)));
  var short = available < required;
  if (Feature_InstallationPathOption === "BaseOnDiskSpace" && !short) {
    ButtonConttoller.disableBtn("#browse");
  } else {
    ButtonConttoller.enableBtn("#browse");
  }
  if (short) {
    ButtonConttoller.disableBtn("#install");
  } else {
    ButtonConttoller.enableBtn("#install");
  }
}

function fillComponents() {
  var flag = installChoice.bits === 64 ? ComponentType.X64 : ComponentType.X86;
  var components = componentsOfSku();
  for (var i = 0; i < components.length; ++i) {
    var c = components[i];
    if (!hasFlag(c, flag) || hasFlag(c, ComponentType.Prerequiste)) continue;
    var property = c.name + installChoice.bits;
    var box = $("<input type='checkbox'>").attr("data-property", property);
    box.prop("checked", getProperty(property) !== "false");
    if (hasFlag(c, ComponentType.MustSelect)) box.attr("disabled", "disabled");
    box.on("change", safely(function () {
      setProperty($(this).attr("data-property"), this.checked ? "true" : "false");
      showInstallSpace();
    }));
    var label = $("<label>").append(box).append($("<span>").html(getMultiText(c.name)));
    if (Jobs.getDataFromRegistry(c.registry)) {
      label.append($("<span class='muted'>").html(" (" + getMultiText("installedLabel") + ")"));
    }
    $("<li>").append(label).appendTo("#component_list");
  }
}

function goOnInstalling() {
  setProperty("isDownload64", installChoice.bits === 64 ? "true" : "false");
  $("#component_list input").each(function () {
    setProperty($(this).attr("data-property"), this.checked ? "true" : "false");
  });
  setProperty("installPath", installChoice.folder);
  Navigator.nextPage();
}

$(document).ready(safely(function () {
  var cancel = function (activity) {
    trackUserActivity(activity);
    notifyFinalStatus(Config_Status.CANCEL);
    closeApp();
  };
  $("#close").on("click", safely(function () {
    cancel("Install_Close");
  }));
  $("#cancel").on("click", safely(function () {
    cancel("Install_Cancel");
  }));
  $("#browse").on("click", safely(function () {
    trackUserActivity("Install_Browse");
    installChoice.folder = String(appExternal.selectFolder(installChoice.folder));
    showInstallSpace();
  }));
  $("#install").on("click", safely(function () {
    trackUserActivity("Install_Install");
    goOnInstalling();
  }));
  dragWindow($("#header")[0]);

  installChoice.bits = selectBitness();
  installChoice.folder = defaultInstallFolder();
  if (isSilentlyLaunch() || getProperty("InstallMode") === "Complete" ||
      getProperty("uninstallOption") === "Modify") {
    goOnInstalling();
    return;
  }
  fillComponents();
  showInstallSpace();
}));
