// nimbra-maint-fixture DIR: writes the test kit's fixture table "Moebel"
// into the folder DIR, for the walk-through of nimbra-maint's table
// commands. A test tool; never installed.
#include <iostream>

#include "testkit/fixture_table.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::cout << "Usage: nimbra-maint-fixture DIR\nwrites the fixture table Moebel into DIR\n";
    return argc == 2 ? 0 : 1;
  }
  try {
    testkit::WriteFixtureTable(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "nimbra-maint-fixture: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
