// The maker's constants: product names, captions, addresses. The addresses
// use the reserved placeholder domain.
#pragma once

namespace hammerlook {

inline constexpr const char* kApplicationTitle = "Hammerlook Pro";
// The product-name label of the settings dialog; the main caption uses it.
inline constexpr const char* kProductLabel = "Hammerlook";
inline constexpr const char* kMainCaptionFormat = "%s - Suche und Beobachtung von eBay-Auktionen";
inline constexpr const char* kMakerFolder = "Velmora";
inline constexpr const char* kSettingsFileName = "Hammerlook.ini";
inline constexpr const char* kMakerDomain = "velmora.example";
inline constexpr const char* kHomepageCaption = "velmora.example-Homepage";
inline constexpr const char* kHomepageHint = "velmora.example-Homepage aufrufen";
inline constexpr const char* kHomepageUrl = "https://velmora.example/";
inline constexpr const char* kSupportMail = "support@velmora.example";
// The PAD document of the update check on the maker's web server.
inline constexpr const char* kPadUrl = "http://velmora.example/pad/hmrlook.xml";

// Help contexts: one German page per context beside the program.
inline constexpr int kHelpMain = 1;
inline constexpr int kHelpInfo = 25;
inline constexpr int kHelpOptions = 26;
inline constexpr int kHelpBackup = 29;

}  // namespace hammerlook
