var Config_Test = { name: "bundle" };
