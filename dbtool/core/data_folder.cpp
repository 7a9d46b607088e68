/*
 * Sorts the file names of a data folder into tables and obsolete files, each list built from one
 * or two mask searches through Listed. IsOldCopy is the single test for an old copy: it takes
 * names out of the tables and adds them to the obsolete files.
 */
#include "dbtool/core/data_folder.h"

#include <set>

#include "engine/util/os_file.h"

namespace kellerwart {
namespace {

std::vector<std::string> Listed(const std::string& mask, bool with_extensions) {
  plat::TStringList list;
  nimbra::GetFileList(list, mask, with_extensions);
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

}  // namespace

bool IsOldCopy(const std::string& name) { return name.find("_Old_") != std::string::npos; }

std::vector<std::string> TableList(const std::string& folder) {
  std::vector<std::string> tables = Listed(folder + "*.dat", false);
  std::erase_if(tables, IsOldCopy);
  return tables;
}

std::vector<std::string> ObsoleteFiles(const std::string& folder) {
  std::vector<std::string> files = Listed(folder + "*.xml", true);
  // Taken before the loop appends to files: "x_Old_.xml" meets both rules, is found here and so
  // isn't listed a second time.
  const std::set<std::string> xml(files.begin(), files.end());
  for (std::string& name : Listed(folder + "*", true)) {
    if (IsOldCopy(name) && !xml.contains(name)) files.push_back(std::move(name));
  }
  return files;
}

}  // namespace kellerwart
