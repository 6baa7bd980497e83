// The pages reach the native side through this one name.
var appExternal = window.external;
