// "None": no language list; "Enable": a list; "Disable": the list is shown but locked.
var Feature_LanguageSelection = "None";
var Feature_DefaultLanguageOrder = ["OSLang", "OSLocation", "Channel", "InstalledLang"];
var Feature_Channel = 1033;
