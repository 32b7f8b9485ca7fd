// Where the program finds the filter module when no --filter is given.
#ifndef OMBREL_CLI_FILTER_LOCATION_H
#define OMBREL_CLI_FILTER_LOCATION_H

#include <string>

// The module the program loads by default, first of:
//   $OMBREL_FILTER, when set and not empty;
//   ombrel.so next to the running program (the build tree: build/bin);
//   ../lib/ombrel/ombrel.so from the program's folder (an install tree).
// The program's folder is that of /proc/self/exe, with every symbolic link
// resolved, so a moved install tree or a link to the program works. When
// neither file exists, the first path is returned, so that the error names it.
std::string default_module_path();

#endif
