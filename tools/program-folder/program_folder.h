// The files of Hammerlook's program folder that lie beside the program: the
// detail page's template with its two pictures ("html_detail/") and the
// help pages ("help/"). The build lays them beside the built programs; a
// program started on a folder of its own (the fake run, the tour, the
// screenshots) gets them laid there from the sources by this.
#pragma once

#include <string>

namespace tools {

// Copies "html_detail/" and "help/" into `program_folder` (created when
// missing), replacing files of the same name. Raises
// std::filesystem::filesystem_error when a file cannot be copied.
void LayProgramFiles(const std::string& program_folder);

}  // namespace tools
