// The checks after the tour, made once the application is gone: the
// database through a fresh engine session on the settings folder, the lock
// files, the settings file, the backup archive, the fake's request log, the
// shell's record and the pictures. Each finding is one line; an empty list
// means the tour left everything as a user would expect.
#pragma once

#include <string>
#include <vector>

#include "tools/tour/fake_process.h"
#include "tools/tour/tour.h"
#include "tools/tour/tour_context.h"

namespace tour {

struct TourEvidence {
  const TourFolders& folders;
  const TourRecord& record;
  const std::vector<LoggedRequest>& requests;
  const testkit::FakeShell& shell;
  const std::vector<Picture>& pictures;
  std::string unpack_folder;  // an empty temporary folder for the archive
};

std::vector<std::string> CheckTour(const TourEvidence& evidence);

}  // namespace tour
