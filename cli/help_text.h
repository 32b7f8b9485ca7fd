// The program's long help: what it is, and the notes after the options, one
// titled paragraph each. make_man_page.py makes the manual page's sections of
// the same notes, so that each fact is written once.
#ifndef OMBREL_CLI_HELP_TEXT_H
#define OMBREL_CLI_HELP_TEXT_H

#include <string>

// The first lines of ombrel --help.
std::string program_about();

// The notes after the options of ombrel --help: paragraphs, each starting
// "Title: " and wrapped to 79 columns, a blank line between them.
std::string program_notes();

#endif
