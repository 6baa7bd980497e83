var Feature_PrivacyPolicyLink = "https://www.brelloc.com/${lang}/legal/privacy/";
