// The command line of a local annealer program: how its text becomes the
// program and its arguments, and where the program is found. No shell ever
// reads the text, so pipes, redirections, variables and wildcards are plain
// characters of the words.
#pragma once

#include <string>
#include <vector>

namespace liborv::client {

// Splits a command text into words:
//  - words are separated by space characters (' ') outside double quotes;
//    runs of spaces give no empty words; tabs and other white space do not
//    separate;
//  - a double quote switches between outside and inside quotes, except one
//    that follows a backslash;
//  - a word that begins and ends with a double quote loses that pair of
//    quotes (`"a b"` gives `a b`, `""` an empty word); quotes elsewhere in a
//    word stay (`--name="a b"` stays as it is);
//  - then every backslash followed by a double quote becomes a double quote.
// A text of no word (empty, or spaces only) gives an empty list.
std::vector<std::string> SplitCommandLine(const std::string& text);

// The file that starting `name` runs. A name that holds a slash is a path and
// is used as it is. Any other name is looked up in the directories of the
// PATH environment variable only, in order, the first holding an executable
// regular file of that name winning; the working directory is never searched
// on its own account, and empty entries of PATH do not stand for it. When
// PATH is unset, the system's default search path is used. A name that is
// found nowhere raises std::system_error (ENOENT) naming the program.
std::string FindProgram(const std::string& name);

}  // namespace liborv::client
