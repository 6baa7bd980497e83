// The product named in the warning.
var Feature_ProductName = "Quillmap 24";
