var Feature_IsISO = false;
// Milliseconds to wait before leaving the page.
var Feature_ShowPageTime = 0;
var Feature_IsBillBoardsEnabled = true;
var Feature_BillboardSwitchInterval = 2000;
