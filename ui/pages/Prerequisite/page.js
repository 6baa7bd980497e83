// Lists the prerequisites that Initialization selected and passes on at once; its Next button
// would store the boxes' choices.

function storePrerequisites() {
  $("#prerequisites input").each(function () {
    var name = $(this).attr("data-component");
    var value = this.checked ? "true" : "false";
    setProperty(name + "64", value);
    setProperty(name + "32", value);
  });
}

function fillPrerequisites() {
  var list = $("#prerequisites");
  var components = componentsOfSku();
  for (var i = 0; i < components.length; ++i) {
    var c = components[i];
    if (!hasFlag(c, ComponentType.Prerequiste)) continue;
    if (getProperty(c.name + "64") !== "true" && getProperty(c.name + "32") !== "true") continue;
    var box = $("<input type='checkbox' checked>").attr("data-component", c.name);
    if (hasFlag(c, ComponentType.MustSelect)) box.attr("disabled", "disabled");
    $("<li>").append($("<label>").append(box).append($("<span>").html(getMultiText(c.name))))
        .appendTo(list);
  }
}

$(document).ready(safely(function () {
  $("#close").on("click", safely(function () {
    trackUserActivity("Prerequisite_Close");
    notifyFinalStatus(Config_Status.CANCEL_PREREQ);
    closeApp();
  }));
  $("#next").on("click", safely(function () {
    trackUserActivity("Prerequisite_Next");
    storePrerequisites();
    Navigator.nextPage();
  }));
  $("#back").on("click", safely(function () {
    trackUserActivity("Prerequisite_Back");
    Navigator.previousPage();
  }));
  dragWindow($("#header")[0]);

  if (getProperty("isISO") !== "true") fillPrerequisites();
  Navigator.nextPage();
}));
