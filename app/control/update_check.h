// TvlmUpdateCheck: compares the program's version with the one published in
// the maker's PAD document and tells the user when a newer one exists.
//
// The document is fetched with a GET on a worker thread (the hourglass shows
// meanwhile), bounded by the options: connect and idle timeout, body cap, no
// redirect (a 3xx status is a failure). The result comes back through the
// dispatcher behind the object's liveness token, so a check whose owner is
// gone delivers nothing; the destructor aborts and joins a running load.
//
// The document is read with the hardened XML reader (no DOCTYPE, no
// entities); the six element paths must exist. Versions compare as decimal
// numbers (digits, optionally "." and digits), independent of the locale.
//
// The manual check (AShowMessages) shows every outcome; the silent check
// shows only the newer-version question. Main thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "platform/net/http_client.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/dispatcher.h"
#include "platform/ui/locale.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui.h"

namespace hammerlook {

inline constexpr const char* kUpdateLoadFailed = "Die Versionsinformationen konnten nicht geladen werden.";
inline constexpr const char* kUpdateOwnVersionFailed = "Lokale Version konnte nicht ermittelt werden.";
inline constexpr const char* kUpdatePublishedVersionFailed = "Die aktuelle Version konnte nicht ermittelt werden.";

// What the PAD document tells.
struct PadInfo {
  std::string FProgramName;
  std::string FVersion;
  std::string FReleaseDate;  // the short date
  std::string FDownloadUrl;
};

// Raises plat::Exception with kUpdateLoadFailed for a document that is no
// usable PAD document (not XML, refused, a path missing, a release date
// that does not exist).
PadInfo ReadPadDocument(std::string_view document, const plat::Locale& locale);

// A decimal version: digits, optionally "." and digits; blanks around it are
// ignored. False for anything else.
bool IsDecimalVersion(std::string_view text);
// <0, 0, >0 as the numbers compare ("8.5" > "8.40", "8.40" == "8.4"); both
// must be decimal versions.
int CompareDecimalVersions(std::string_view a, std::string_view b);

struct UpdateCheckPorts {
  plat::Dialogs& dialogs;
  plat::Shell& shell;
  plat::Ui& ui;
  plat::Dispatcher& dispatcher;
  const plat::Locale& locale;
};

struct UpdateCheckOptions {
  std::string own_version;  // the program's "ProductVersion"
  std::string support_mail;
  int timeout_sec = 15;
  std::size_t body_limit = 1024 * 1024;
};

class TvlmUpdateCheck {
 public:
  TvlmUpdateCheck(UpdateCheckPorts ports, UpdateCheckOptions options);
  ~TvlmUpdateCheck();
  TvlmUpdateCheck(const TvlmUpdateCheck&) = delete;
  TvlmUpdateCheck& operator=(const TvlmUpdateCheck&) = delete;

  // Starts one check. While one loads, a second joins it: the answer comes
  // once, with messages when either asked for them.
  void Check(const std::string& APadUrl, bool AShowMessages);
  bool Loading() const { return loading_; }

  // The comparison and the dialogs for a loaded document (main thread).
  void Evaluate(std::string_view document, bool AShowMessages);

 private:
  struct LoadResult {
    bool ok = false;
    std::string body;
  };
  void Load(std::string url);
  void Finish(const LoadResult& result);
  void Report(const std::string& failure, bool show);

  UpdateCheckPorts ports_;
  UpdateCheckOptions options_;
  plat::HttpClient client_;
  std::thread worker_;
  bool loading_ = false;
  bool show_messages_ = false;
  plat::LivenessToken token_;  // last member: dies first
};

}  // namespace hammerlook
