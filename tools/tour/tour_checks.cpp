/*
 * Holds what the tour left behind against what the tour's record, the fake's article model and its
 * request log say should be there. CheckTour looks for leftover locks first and only then creates
 * the engine session that the queries and tables here name as theirs. The checks run one after
 * another on the same evidence and append to one shared list of findings, so a mismatch does not
 * stop the later ones. ReadWatcher feeds several of them and reads the live settings folder as
 * well as the unpacked backup, which is why CheckBackup unpacks the archive before it compares
 * articles.
 */
#include "tools/tour/tour_checks.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <QImage>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/core/backup_rules.h"
#include "app/core/maker.h"
#include "app/core/result_rules.h"
#include "app/core/vlm_globals.h"
#include "app/core/vlm_ini_file.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "platform/rtl/clock.h"
#include "tools/fake-marketplace/fake_articles.h"
#include "tools/fake-marketplace/fake_pad.h"
#include "tools/tour/fake_process.h"

namespace tour {
namespace {

// CheckTablesVerify walks this list, so a table that is not named here is not verified.
constexpr const char* kTables[] = {"Templates", "TemplatesCat", "Watcher", "WatcherCat",
                                   "Descr",     "WatcherArchive", "DescrArchive"};

using Findings = std::vector<std::string>;

// The checks' own engine session, apart from the one the program used.
constexpr const char* kSession = "Tourpruefung";

// The folder itself is the database name, so the same SQL can read the live settings or an
// unpacked archive. The query is returned open and belongs to the caller.
std::unique_ptr<nimbra::TNIMBRAQuery> OpenQuery(const std::string& folder, const std::string& sql) {
  auto query = std::make_unique<nimbra::TNIMBRAQuery>();
  query->SetSessionName(kSession);
  query->SetDatabaseName(folder);
  query->SetSQL(sql);
  query->Open();
  return query;
}

// An empty optional stands for a NULL amount, while folder holds the text "NULL" for a row without
// a folder.
struct WatchedRow {
  std::string id, folder, title;
  bool refreshed_now = false;
  std::optional<double> current_price, buy_it_now, shipping, gesamt;
};

// NULL stays apart from 0, so an amount that is not known never compares equal to one of 0.00.
std::optional<double> Money(const plat::TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsFloat();
}

// The fake's model keeps amounts as text, and empty text means no amount. Other text must begin
// with a number, or std::stod throws.
std::optional<double> Money(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return std::stod(text);
}

std::string MoneyText(const std::optional<double>& value) { return value ? std::to_string(*value) : "NULL"; }

// Two amounts agree when both are absent or when they differ by at most half a cent: 12.50 and
// 12.504 pass, 12.50 and 12.51 do not. One present and one absent is a finding.
void CheckMoney(const std::string& what, const std::optional<double>& stored, const std::optional<double>& fake,
                std::vector<std::string>& out) {
  const bool same = stored.has_value() == fake.has_value() && (!stored || std::fabs(*stored - *fake) <= 0.005);
  if (!same) out.push_back(what + " is " + MoneyText(stored) + ", the fake's " + MoneyText(fake));
}

// Watcher by item number, through a query on the folder.
std::map<std::string, WatchedRow> ReadWatcher(const std::string& folder, plat::TDateTime since) {
  const auto query = OpenQuery(folder, "SELECT Id, ItemId, WatcherCatId, Title, DatRefresh, CurrentPrice, "
                                       "BuyItNowPrice, ShippingCost, Gesamt FROM Watcher");
  nimbra::TNIMBRAQuery& q = *query;
  std::map<std::string, WatchedRow> rows;
  for (q.First(); !q.Eof(); q.Next()) {
    // The item number is the key, so the map's size counts distinct articles and iteration runs in
    // item order.
    WatchedRow& row = rows[q.FieldByName("ItemId").AsString()];
    row.id = q.FieldByName("Id").AsString();
    row.folder = q.FieldByName("WatcherCatId").IsNull() ? "NULL" : q.FieldByName("WatcherCatId").AsString();
    row.title = q.FieldByName("Title").AsString();
    // NULL is tested before the date is read. Callers that pass 0 for since use only the keys and
    // ignore this flag.
    row.refreshed_now = !q.FieldByName("DatRefresh").IsNull() && q.FieldByName("DatRefresh").AsDateTime() >= since;
    row.current_price = Money(q.FieldByName("CurrentPrice"));
    row.buy_it_now = Money(q.FieldByName("BuyItNowPrice"));
    row.shipping = Money(q.FieldByName("ShippingCost"));
    row.gesamt = Money(q.FieldByName("Gesamt"));
  }
  return rows;
}

// A fixed-price offer's price is its buy-it-now price ("Sofort kaufen").
void CheckAgainstFake(const WatchedRow& row, const fake::Article& a, Findings& out) {
  if (row.title != a.title) out.push_back("the title of " + a.id + " is \"" + row.title + "\", the fake's \"" + a.title + "\"");
  // The fake keeps the price of both kinds of offer in currentPrice. For a fixed-price article at
  // "20.00" the row must therefore hold 20.00 in BuyItNowPrice and NULL in CurrentPrice; for other
  // types the two fields are compared one to one.
  const bool fixed = a.tradingType == "FixedPriceItem" || a.tradingType == "StoresFixedPrice";
  const std::optional<double> price = fixed ? std::nullopt : Money(a.currentPrice);
  const std::optional<double> buy_it_now = fixed ? Money(a.currentPrice) : Money(a.buyItNowPrice);
  CheckMoney("CurrentPrice of " + a.id, row.current_price, price, out);
  CheckMoney("BuyItNowPrice of " + a.id, row.buy_it_now, buy_it_now, out);
  CheckMoney("ShippingCost of " + a.id, row.shipping, Money(a.shippingCost), out);
  // Absent prices enter the sum rule as 0, but absent shipping enters as -1, which keeps it
  // distinct from free shipping. The result is a plain number, so a NULL in Gesamt is reported.
  const double total = hammerlook::TotalPrice(buy_it_now.value_or(0), price.value_or(0), a.bidCount,
                                              Money(a.shippingCost).value_or(-1));
  CheckMoney("Gesamt of " + a.id, row.gesamt, total, out);
}

void CheckWatchedRows(const TourEvidence& e, Findings& out) {
  const TourRecord& r = e.record;
  // Later lists overwrite earlier ones: an item saved into "Tour A" and added again afterwards is
  // expected in added_folder_id.
  std::map<std::string, std::string> expected;  // item -> folder id
  for (const auto& item : r.tour_a_items) expected[item] = r.tour_a_id;
  for (const auto& item : r.tour_b_items) expected[item] = r.tour_b_id;
  for (const auto& item : r.added_items) expected[item] = r.added_folder_id;
  const auto rows = ReadWatcher(e.folders.settings, r.started);
  // The loop below visits expected articles only, so this comparison is what brings surplus ones
  // to light.
  if (rows.size() != expected.size()) {
    out.push_back("Watcher holds " + std::to_string(rows.size()) + " rows, expected " + std::to_string(expected.size()));
  }
  for (const auto& [item, folder] : expected) {
    const auto it = rows.find(item);
    if (it == rows.end()) {
      out.push_back("Watcher lacks the article " + item);
      continue;
    }
    if (it->second.folder != folder) out.push_back(item + " is in folder " + it->second.folder + ", expected " + folder);
    if (!it->second.refreshed_now) out.push_back(item + " has no DatRefresh from this run");
  }
  // The listings saved into "Tour A" read back as the fake's model shows them.
  for (const std::string& item : r.tour_a_items) {
    // An article missing from the table was reported above; without this test rows.at would throw
    // on it.
    if (rows.count(item)) CheckAgainstFake(rows.at(item), *fake::ArticleModel(1).ById(item), out);
  }
}

void CheckFolders(const TourEvidence& e, Findings& out) {
  const auto query = OpenQuery(e.folders.settings, "SELECT Id, Txt, ParentId FROM WatcherCat");
  nimbra::TNIMBRAQuery& q = *query;
  std::map<std::string, std::pair<std::string, std::string>> folders;  // Txt -> (Id, ParentId)
  for (q.First(); !q.Eof(); q.Next()) {
    folders[q.FieldByName("Txt").AsString()] = {
        q.FieldByName("Id").AsString(), q.FieldByName("ParentId").IsNull() ? "NULL" : q.FieldByName("ParentId").AsString()};
  }
  // Two entries with both names present leave no room for a third folder. The return matters
  // because operator[] below would create empty entries for missing names and add misleading
  // findings.
  if (folders.size() != 2 || !folders.count("Tour A") || !folders.count("Tour B")) {
    out.push_back("WatcherCat does not hold exactly \"Tour A\" and \"Tour B\"");
    return;
  }
  if (folders["Tour A"].second != "NULL") out.push_back("\"Tour A\" has the ParentId " + folders["Tour A"].second);
  if (folders["Tour B"].second != folders["Tour A"].first) out.push_back("\"Tour B\" is not under \"Tour A\"");
}

// Descriptions and watched articles must match one to one. An unknown id, a repeated id and an
// article without a description are separate findings.
void CheckDescriptions(const TourEvidence& e, Findings& out) {
  std::set<std::string> watcher_ids;
  for (const auto& [item, row] : ReadWatcher(e.folders.settings, e.record.started)) watcher_ids.insert(row.id);
  const auto query = OpenQuery(e.folders.settings, "SELECT WatcherId FROM Descr");
  nimbra::TNIMBRAQuery& q = *query;
  std::set<std::string> described;
  int rows = 0;
  for (q.First(); !q.Eof(); q.Next(), ++rows) {
    const std::string id = q.FieldByName("WatcherId").AsString();
    if (!watcher_ids.count(id)) out.push_back("Descr describes " + id + ", which is not watched");
    described.insert(id);
  }
  // The set drops repeats while rows counts each record, so 6 rows with 5 distinct ids mean that
  // one article is described twice.
  if (rows != static_cast<int>(described.size())) out.push_back("Descr holds an article twice");
  if (described.size() != watcher_ids.size()) {
    out.push_back("Descr describes " + std::to_string(described.size()) + " of " + std::to_string(watcher_ids.size()) +
                  " articles");
  }
}

void CheckTablesVerify(const std::string& folder, Findings& out) {
  for (const char* name : kTables) {
    nimbra::TNIMBRATable table;
    table.SetSessionName(kSession);
    table.SetDatabaseName(folder);
    table.SetTableName(name);
    if (!table.VerifyTable()) out.push_back(std::string("the table ") + name + " does not verify clean");
  }
}

// Any byte-range lock on the file, seen through a fresh open file description.
bool Locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // A file that cannot be opened counts as unlocked. CheckNoLocks reports a missing Watcher.dat
  // itself, and nimbra.lck is allowed to be absent.
  if (fd < 0) return false;
  // The braces zero the whole structure, including l_pid, which must be 0 for the F_OFD commands
  // or the call fails.
  struct flock probe {};
  // A write lock conflicts with read and write locks alike, so probing for one finds both. Start 0
  // with length 0 covers the file to its end, however long it is.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  // F_OFD_GETLK places no lock. It sets l_type to F_UNLCK when nothing is in the way and otherwise
  // overwrites the probe with the conflicting lock.
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

void CheckNoLocks(const TourEvidence& e, Findings& out) {
  for (const char* file : {"nimbra.lck", "Watcher.dat"}) {
    const std::string path = e.folders.settings + file;
    if (!std::filesystem::exists(path) && std::string(file) == "Watcher.dat") out.push_back(path + " is missing");
    if (Locked(path)) out.push_back("a lock is left on " + path);
  }
}

void CheckSettingsFile(const TourEvidence& e, Findings& out) {
  const std::string path = e.folders.settings + hammerlook::kSettingsFileName;
  hammerlook::TvlmIniFile ini(path);
  const std::string version = hammerlook::GetVersionInfoString("ProductVersion");
  if (ini.ReadString("Version", "ProductVersion", "") != version) out.push_back("[Version] ProductVersion is not " + version);
  // A missing key reads as "?", so it shows up as a finding and is not mistaken for an empty
  // selection.
  if (ini.ReadString("FrmMain", "TreeWatcherCat", "?") != e.record.selected_at_close) {
    out.push_back("the stored watch-tree selection is not " + e.record.selected_at_close);
  }
  if (ini.ReadDate("FrmInfo", "LastBackup", 0) != e.record.backup_day) out.push_back("LastBackup is not the backup's day");
  for (const char* file : {"Details.html", "Description.html"}) {
    if (std::filesystem::exists(e.folders.settings + file)) out.push_back(std::string(file) + " was left behind");
  }
}

// The entry names of an archive, in order; raises on an unreadable archive.
std::vector<std::string> ZipEntries(const std::string& path, const std::string& unpack_to) {
  // Besides listing the names, this unpacks the entries into unpack_to, which must already exist.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    names.push_back(name);
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // Such an entry stays in the returned list, so the caller's comparison of names still sees it,
    // but its content is not unpacked.
    if (entry == nullptr || name.find('/') != std::string::npos) continue;
    std::ofstream file(unpack_to + "/" + name, std::ios::binary);
    char buffer[65536];
    // Only the n bytes just read are written, since the last read seldom fills the buffer. A
    // result of 0 marks the end of the entry.
    for (zip_int64_t n; (n = zip_fread(entry, buffer, sizeof buffer)) > 0;) file.write(buffer, n);
    zip_fclose(entry);
  }
  zip_close(archive);
  return names;
}

// "Hammerlook Pro yyyy-mm-dd hh-nn-ss.zip".
bool IsArchiveName(const std::string& name) {
  const std::string prefix = std::string(hammerlook::kApplicationTitle) + " ";
  const std::string shape = "0000-00-00 00-00-00.zip";  // 0: a digit
  // Equal length keeps the index in the loop within the name; "2024-3-5 14-07-09.zip" already
  // fails here.
  if (name.size() != prefix.size() + shape.size() || !name.starts_with(prefix)) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = name[prefix.size() + i];
    // Only the shape counts, not the calendar: month 99 would pass. The cast is needed because
    // isdigit is undefined for negative char values, which bytes of non-ASCII names can be.
    if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) return false;
  }
  return true;
}

void CheckBackup(const TourEvidence& e, Findings& out) {
  std::vector<std::string> archives;
  for (const auto& entry : std::filesystem::directory_iterator(e.folders.backup)) {
    if (IsArchiveName(entry.path().filename().string())) archives.push_back(entry.path().string());
  }
  // The rest works on archives[0], so it needs exactly one match. Files with other names in the
  // folder are ignored.
  if (archives.size() != 1) {
    out.push_back("the backup folder holds " + std::to_string(archives.size()) + " archives by the pattern");
    return;
  }
  std::vector<std::string> expected;
  // The candidates that exist, in their order (BLOB files only where a table has BLOBs).
  for (const std::string& file : hammerlook::BackupCandidateFiles(e.folders.settings + hammerlook::kSettingsFileName)) {
    const std::string name = std::filesystem::path(file).filename().string();
    if (std::filesystem::exists(e.folders.settings + name)) expected.push_back(name);
  }
  std::filesystem::create_directories(e.unpack_folder);
  const std::vector<std::string> names = ZipEntries(archives[0], e.unpack_folder);
  // The names must agree in order too. The fixed count adds what the comparison cannot see: a file
  // missing from both the settings folder and the archive.
  if (names.size() != hammerlook::kCompleteBackupEntryCount || names != expected) {
    std::string listed;
    for (const auto& n : names) listed += " " + n;
    out.push_back("the archive lists" + listed);
  }
  // Folder names passed to the engine here end in "/", which unpack_folder lacks.
  const auto saved = ReadWatcher(e.unpack_folder + "/", 0);
  const auto live = ReadWatcher(e.folders.settings, 0);
  // Sizes are compared first because std::equal reads as many live entries as saved ones. Both
  // maps are sorted by item number, so equal articles stand at equal positions.
  if (saved.size() != live.size() ||
      !std::equal(saved.begin(), saved.end(), live.begin(), [](const auto& a, const auto& b) { return a.first == b.first; })) {
    out.push_back("the archive's Watcher does not hold the same articles");
  }
}

void CheckRequests(const TourEvidence& e, Findings& out) {
  int searches = 0, pad = 0;
  std::map<std::string, int> get_item;
  for (const LoggedRequest& r : e.requests) {
    if (r.operation == "findItemsAdvanced" && r.keywords == "fixture tour") ++searches;
    if (r.method == "GET" && r.path == fake::kPadPath) ++pad;
    if (r.callName == "GetItem") ++get_item[r.itemId];
  }
  if (searches != 1) out.push_back("the search asked for " + std::to_string(searches) + " pages, expected 1");
  // The manual check's only: a first start counts its week from now.
  if (pad != 1) out.push_back(std::to_string(pad) + " PAD fetches, expected the manual check's one");
  const auto rows = ReadWatcher(e.folders.settings, 0);
  for (const auto& [item, row] : rows) {
    // operator[] adds an entry of 0 for a watched article that was never requested, so it is
    // reported as asked for 0 times. Afterwards get_item covers all watched articles, and a larger
    // size can only come from others: with A and B watched and A and C requested, it holds 3
    // entries against 2.
    if (get_item[item] != 1) out.push_back(item + " was asked for " + std::to_string(get_item[item]) + " times by GetItem");
  }
  if (get_item.size() != rows.size()) out.push_back("GetItem asked for articles that are not watched");
}

void CheckPictures(const TourEvidence& e, Findings& out) {
  for (const Picture& p : e.pictures) {
    const QImage image(QString::fromStdString(p.path));
    if (image.isNull()) {
      out.push_back(p.path + " is missing");
      continue;
    }
    // Shoot recorded the widget's logical size, which equals the image's pixels at a device pixel
    // ratio of 1.
    if (image.width() != p.width || image.height() != p.height) out.push_back(p.path + " has not its window's size");
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    // Every third pixel in both directions is enough to tell a drawn window from a blank one, and
    // the search stops at the first pixel that differs from the corner.
    for (int y = 0; y < image.height() && !varied; y += 3) {
      for (int x = 0; x < image.width() && !varied; x += 3) varied = image.pixel(x, y) != first;
    }
    if (!varied) out.push_back(p.path + " is one flat colour");
  }
}

}  // namespace

std::vector<std::string> CheckTour(const TourEvidence& e) {
  Findings out;
  CheckNoLocks(e, out);  // before this process opens anything again
  // The session is a local of this function, so it outlives the queries and tables that the checks
  // below open and close.
  nimbra::TNIMBRASession session;
  session.SetSessionName(kSession);
  CheckWatchedRows(e, out);
  CheckFolders(e, out);
  CheckDescriptions(e, out);
  CheckTablesVerify(e.folders.settings, out);
  CheckSettingsFile(e, out);
  CheckBackup(e, out);
  CheckRequests(e, out);
  if (!e.shell.log.empty()) out.push_back("the shell was asked to open " + e.shell.log.front());
  // One point per day with a sale: the fixtures that ended 1, 10 and 30
  // days ago with bids (the fixed-price one without bids is not sold).
  if (e.record.chart_points != 3) {
    out.push_back("the statistics chart had " + std::to_string(e.record.chart_points) + " points, expected 3");
  }
  CheckPictures(e, out);
  return out;
}

}  // namespace tour
