var Feature_AllowHTMLEULALoading = "Local";
// "Enable": an acceptance stored by an earlier run skips the page.
var Feature_SkipIfAccepted = "Disable";
var Feature_TermsOfUseLink = "https://www.brelloc.com/${lang}/legal/terms-of-use/?language=${langCode}";
var Feature_EulaBulaFaqLink = "https://www.brelloc.com/${lang}/legal/license-faq/";
