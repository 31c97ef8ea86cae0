#pragma once
// The folders the system keeps its files in. On Windows these are fixed
// drive paths; here they follow the environment so that tests and the demo
// suite can point them anywhere.

#include <string>

namespace platform {

// Value of an environment variable; empty when unset.
std::string GetEnv(const char* name);

// Folder for temporary and debug files, with a trailing '/':
// $TMPDIR, else /tmp (on Windows the system's temporary folder, with a
// trailing backslash).
std::string TempFolder();

// The ProgramData folder: $ProgramData, else /var/lib (on Windows
// C:\\ProgramData). No trailing separator.
std::string ProgramDataFolder();

// The suite data folder, with a trailing '/':
// ProgramDataFolder() + "/Velmor Dezidizu/zpel/".
std::string DataFolder();

// Whether a path names a file independently of any current folder: a
// drive path ("C:\\...", anything with a drive colon) or a rooted path
// ("/...").
bool IsAbsolutePath(const std::string& path);

// What tells one file from another: two paths (or one path at two moments)
// name the same file exactly when their identities are equal, so a file
// removed and put back, or replaced by a copy, is told apart from the one
// that was there.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long file = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && file == other.file;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the file a path names now; false when there is none.
bool IdentifyFile(const std::string& path, FileIdentity& identity);

// The last component of a path: after the last '/' (on Windows also '\\' or
// a drive's ':').
std::string FileNameOf(const std::string& path);

// A file path as another component reported it (an ODBC driver's database
// name), in the form this program's own file calls take. The same path,
// except for a Windows program under Wine whose driver is the host's: the
// host's rooted path ("/srv/...") then becomes its name on Wine's drives.
std::string LocalFilePath(const std::string& reported);

}  // namespace platform
